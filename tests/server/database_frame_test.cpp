// The Database frame: initial state, CheckADO and CheckRDS, the connection string.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using automation::VarType;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

TEST(DatabaseFrame, NewInstanceState) {
  server::Database db("/nowhere/Kelvo.udl");
  EXPECT_EQ(db.ErrorMessage(), "");
  EXPECT_EQ(db.Score(), 0);
  EXPECT_EQ(db.TotalCorrect(), 0);
  EXPECT_FALSE(db.CanReview());
  for (const Variant& v : {db.AnswersForTest(), db.ReviewAnswers(), db.ReviewCorrectAnswers()}) {
    EXPECT_EQ(v.type(), VarType::Array);
    EXPECT_EQ(v.as_array(), nullptr);
  }
}

TEST(DatabaseFrame, ConnectionStringFromEnvironmentOrModuleFolder) {
  ::setenv("KELVO_UDL", "/srv/quiz/Other.udl", 1);
  EXPECT_EQ(server::Database().connection_string(), "File Name=/srv/quiz/Other.udl");
  ::unsetenv("KELVO_UDL");
  std::string cs = server::Database().connection_string();
  EXPECT_TRUE(starts_with(cs, "File Name=/")) << cs;
  EXPECT_TRUE(ends_with(cs, "/Kelvo.udl")) << cs;
}

class CheckAdo : public ServerTest {};

TEST_P(CheckAdo, SucceedsAndLeavesErrorMessage) {
  std::string result = db().CheckADO();
  EXPECT_TRUE(starts_with(result, "ADO check successful.  The time is:  ")) << result;
  EXPECT_GT(result.size(), std::string("ADO check successful.  The time is:  ").size() + 8);
  EXPECT_EQ(db().ErrorMessage(), "");
}

KELVO_ON_EVERY_ENGINE(CheckAdo);

struct BrokenLink {
  const char* name;
  const char* udl_contents;  // nullptr: no file at all
};

class CheckAdoFailure : public testing::TestWithParam<BrokenLink> {};

TEST_P(CheckAdoFailure, ResultAndErrorMessageAreTheSameText) {
  TempFolder folder;
  std::string udl = folder.file("Kelvo.udl");
  if (GetParam().udl_contents) std::ofstream(udl) << GetParam().udl_contents;
  server::Database db(udl);
  std::string result = db.CheckADO();
  EXPECT_EQ(result, db.ErrorMessage());
  EXPECT_TRUE(ends_with(result, "Connection string = File Name=" + udl + "\r\n")) << result;
  EXPECT_FALSE(starts_with(result, "ADO check successful"));
  EXPECT_TRUE(starts_with(db.CheckRDS(), "RDS check successful.  The time is:  "));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckAdoFailure,
    testing::Values(BrokenLink{"missing_file", nullptr},
                    BrokenLink{"missing_database", "[oledb]\nProvider=SQLite;Data Source=absent.db\n"},
                    BrokenLink{"not_a_database", "[oledb]\nProvider=SQLite;Data Source=Kelvo.udl\n"},
                    BrokenLink{"unknown_provider", "[oledb]\nProvider=Nonesuch;Data Source=x\n"},
                    BrokenLink{"no_provider", "[oledb]\nData Source=x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseFrame, MissingDatabaseIsNotCreated) {
  TempFolder folder;
  std::ofstream(folder.file("Kelvo.udl")) << "[oledb]\nProvider=SQLite;Data Source=absent.db\n";
  server::Database db(folder.file("Kelvo.udl"));
  db.CheckADO();
  EXPECT_FALSE(std::ifstream(folder.file("absent.db")).good());
}

TEST(DatabaseFrame, PasswordInTheDataLinkIsNeverEchoed) {
  TempFolder folder;
  std::ofstream(folder.file("Kelvo.udl"))
      << "[oledb]\nProvider=PostgreSQL;Data Source=host=127.0.0.1 port=1 dbname=x user=u password=Sekr1tPw connect_timeout=2\n";
  // Owner-only, as such a file must be, so the connection itself is tried.
  std::filesystem::permissions(folder.file("Kelvo.udl"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  server::Database db(folder.file("Kelvo.udl"));
  std::string result = db.CheckADO();
  EXPECT_EQ(result.find("Sekr1tPw"), std::string::npos) << result;
  EXPECT_EQ(db.ErrorMessage().find("Sekr1tPw"), std::string::npos);
}

TEST(DatabaseDispatch, EveryMemberHasItsDispid) {
  auto d = server::make_database_dispatch("/nowhere/Kelvo.udl");
  EXPECT_EQ(d->members().size(), 34u);
  EXPECT_EQ(d->GetIDOfName("addtest"), 0x60030007);
  EXPECT_EQ(d->GetIDOfName("ReviewCorrectAnswers"), 0x68030000);
  EXPECT_EQ(d->GetIDOfName("CHECKADO"), 0x6003001E);
  EXPECT_THROW(d->GetIDOfName("GradeTest"), automation::ComError);  // private
  std::vector<Variant> none;
  EXPECT_EQ(d->Invoke("TotalCorrect", none), Variant::i2(0));
  EXPECT_EQ(d->Invoke("CanReview", none), Variant::boolean(false));
}

}  // namespace
}  // namespace kelvo::test
