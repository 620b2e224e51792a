// The Database frame: initial state, CheckADO and CheckRDS, the connection string.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using automation::VarType;

// Tests the server object from two sides. Direct calls cover its starting state, where its
// connection string comes from, and how CheckADO reports success or failure, both in its result
// and in ErrorMessage; the failure cases write a data link file into a temporary folder and build
// the object on its path. Calls through the dispatch object then compare the member table, entry
// by entry, with a list written out by hand. Messages that contain a time or a path are matched by
// their start and end only.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, const std::string& p) {
  // The size test must come first: both sizes are unsigned, so for a suffix longer than the text
  // the subtraction would wrap to a huge position and compare would throw.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

TEST(DatabaseFrame, NewInstanceState) {
  // The link file need not exist, as neither building the object nor reading these properties
  // fails without it.
  server::Database db("/nowhere/Kelvo.udl");
  EXPECT_EQ(db.ErrorMessage(), "");
  EXPECT_EQ(db.Score(), 0);
  EXPECT_EQ(db.TotalCorrect(), 0);
  EXPECT_FALSE(db.CanReview());
  for (const Variant& v : {db.AnswersForTest(), db.ReviewAnswers(), db.ReviewCorrectAnswers()}) {
    EXPECT_EQ(v.type(), VarType::Array);
    // The Variants are typed as arrays but hold no array, so code that checks only the type would
    // go on to use a null pointer.
    EXPECT_EQ(v.as_array(), nullptr);
  }
}

TEST(DatabaseFrame, ConnectionStringFromEnvironmentOrModuleFolder) {
  ::setenv("KELVO_UDL", "/srv/quiz/Other.udl", 1);
  // A new object is built after each change of the variable, so the test does not depend on
  // whether a living one would notice the change.
  EXPECT_EQ(server::Database().connection_string(), "File Name=/srv/quiz/Other.udl");
  ::unsetenv("KELVO_UDL");
  // With the variable unset the folder depends on where the module lies, so only the leading slash
  // and the file name are checked.
  std::string cs = server::Database().connection_string();
  EXPECT_TRUE(starts_with(cs, "File Name=/")) << cs;
  EXPECT_TRUE(ends_with(cs, "/Kelvo.udl")) << cs;
}

// The empty subclass gives these tests a suite name of their own for the macro below to
// instantiate.
class CheckAdo : public ServerTest {};

TEST_P(CheckAdo, SucceedsAndLeavesErrorMessage) {
  std::string result = db().CheckADO();
  EXPECT_TRUE(starts_with(result, "ADO check successful.  The time is:  ")) << result;
  // The form of the time is left open; more than eight characters must follow the prefix, so a
  // message that breaks off before the time fails.
  EXPECT_GT(result.size(), std::string("ADO check successful.  The time is:  ").size() + 8);
  EXPECT_EQ(db().ErrorMessage(), "");
}

KELVO_ON_EVERY_ENGINE(CheckAdo);

// One way for a data link to fail. The name becomes part of the test's name, where GoogleTest
// accepts only letters, digits and underscores.
struct BrokenLink {
  const char* name;
  const char* udl_contents;  // nullptr: no file at all
};

class CheckAdoFailure : public testing::TestWithParam<BrokenLink> {};

TEST_P(CheckAdoFailure, ResultAndErrorMessageAreTheSameText) {
  TempFolder folder;
  std::string udl = folder.file("Kelvo.udl");
  // Opening the stream would itself create the file, so the missing-file case must skip the whole
  // statement. The temporary stream closes at the end of the statement, which puts the text on
  // disk before CheckADO reads it.
  if (GetParam().udl_contents) std::ofstream(udl) << GetParam().udl_contents;
  server::Database db(udl);
  std::string result = db.CheckADO();
  EXPECT_EQ(result, db.ErrorMessage());
  // The reported connection string names the link file, not the provider line inside it.
  EXPECT_TRUE(ends_with(result, "Connection string = File Name=" + udl + "\r\n")) << result;
  EXPECT_FALSE(starts_with(result, "ADO check successful"));
  // CheckRDS succeeds on the same object with the same broken link, so its success says nothing
  // about the database.
  EXPECT_TRUE(starts_with(db.CheckRDS(), "RDS check successful.  The time is:  "));
}

// The cases fail at different stages: no link file, no database behind it, a database name that is
// the link file's own, a provider that is not known, and no provider given.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckAdoFailure,
    testing::Values(BrokenLink{"missing_file", nullptr},
                    BrokenLink{"missing_database", "[oledb]\nProvider=SQLite;Data Source=absent.db\n"},
                    BrokenLink{"not_a_database", "[oledb]\nProvider=SQLite;Data Source=Kelvo.udl\n"},
                    BrokenLink{"unknown_provider", "[oledb]\nProvider=Nonesuch;Data Source=x\n"},
                    BrokenLink{"no_provider", "[oledb]\nData Source=x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// SQLite's default way of opening creates an absent file. A check that did so would leave an empty
// database behind, and the next check would find one.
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
  // The link is complete, so CheckADO gets as far as a connection attempt, whose error text could
  // quote its parameters. Both places where that text can surface are searched: the result and
  // ErrorMessage.
  server::Database db(folder.file("Kelvo.udl"));
  std::string result = db.CheckADO();
  EXPECT_EQ(result.find("Sekr1tPw"), std::string::npos) << result;
  EXPECT_EQ(db.ErrorMessage().find("Sekr1tPw"), std::string::npos);
}

// The interface as callers bind to it, written out here independently of the member table:
// name, DISPID, property or method, and each parameter's type ('S' String, 'L' Long, 'I'
// Integer, 'B' Boolean, 'V' Variant; '&' after it for in/out, '?' for optional).
struct Documented {
  const char* name;
  automation::DISPID dispid;
  bool property;
  const char* params;
};
// The test pairs these rows with the members by index, so their order matters: a row put in the
// wrong place makes every later one fail too. As an example, "S S S V&?" stands for three Strings
// and an optional in/out Variant.
constexpr Documented documented[] = {
    {"AddTest", 0x60030007, false, "S B B S& I B S"},
    {"CurrentDate", 0x60030008, false, ""},
    {"AddQuestion", 0x60030009, false, "S S S I I"},
    {"UpdateTest", 0x6003000A, false, "L S B B S& I B"},
    {"GetTests", 0x6003000B, false, "S"},
    {"GetQuestionsForTest", 0x6003000C, false, "L"},
    {"GetAnswersForTest", 0x6003000D, false, "L"},
    {"GetTestFolderName", 0x6003000E, false, "L"},
    {"SaveResults", 0x6003000F, false, "L L V V"},
    {"Score", 0x68030006, true, ""},
    {"TotalCorrect", 0x68030005, true, ""},
    {"ValidateUser", 0x60030011, false, "S S S V&?"},
    {"ErrorMessage", 0x68030004, true, ""},
    {"GetUserTests", 0x60030012, false, "L"},
    {"GetUsers", 0x60030013, false, "S"},
    {"AddUser", 0x60030014, false, "S S S"},
    {"GetUserTestResults", 0x60030015, false, "S"},
    {"GetUser", 0x60030016, false, "L"},
    {"GetTestUserResults", 0x60030017, false, "S"},
    {"GetTestQuestionResults", 0x60030018, false, "L"},
    {"AssignTestsToUsers", 0x60030019, false, "S S"},
    {"CanReview", 0x68030003, true, ""},
    {"CanRetakeTest", 0x6003001A, false, "L"},
    {"HasUserTakenTest", 0x6003001B, false, "L L"},
    {"CheckRDS", 0x6003001D, false, ""},
    {"CheckADO", 0x6003001E, false, ""},
    {"DeleteTest", 0x6003001F, false, "L"},
    {"DeleteQuestion", 0x60030020, false, "S S S"},
    {"UpdateQuestionFileName", 0x60030021, false, "S S S"},
    {"AnswersForTest", 0x68030002, true, ""},
    {"ResetTestsForUsers", 0x60030022, false, "S S"},
    {"GetQuestionsForReview", 0x60030023, false, "L L"},
    {"ReviewAnswers", 0x68030001, true, ""},
    {"ReviewCorrectAnswers", 0x68030000, true, ""},
};

std::string described_params(const automation::MemberInfo& m) {
  std::string text;
  for (std::size_t p = 0; p < m.types.size(); ++p) {
    if (p) text += ' ';
    switch (m.types[p]) {
      case automation::ParamType::String: text += 'S'; break;
      case automation::ParamType::Long: text += 'L'; break;
      case automation::ParamType::Integer: text += 'I'; break;
      case automation::ParamType::Boolean: text += 'B'; break;
      case automation::ParamType::Variant: text += 'V'; break;
      // No row of the table uses R, so a member that took a Recordset would fail the comparison.
      case automation::ParamType::Recordset: text += 'R'; break;
    }
    if (m.by_ref[p]) text += '&';
    // Optional parameters can only come last: p counts from 0, so with three required out of four
    // only p = 3 gets the mark, after its "&".
    if (static_cast<int>(p) >= m.required_params) text += '?';
  }
  return text;
}

TEST(DatabaseDispatch, EveryMemberAsDocumentedInTypeLibraryOrder) {
  auto d = server::make_database_dispatch("/nowhere/Kelvo.udl");
  const auto& members = d->members();
  // This has to stop the test on a mismatch, since the loop indexes the documented rows by member
  // position and could run past their end.
  ASSERT_EQ(members.size(), std::size(documented));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    const Documented& want = documented[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(m.name, want.name);
    EXPECT_EQ(m.dispid, want.dispid);
    EXPECT_EQ(m.kind == automation::InvokeKind::PropertyGet, want.property);
    EXPECT_EQ(described_params(m), want.params);
    EXPECT_EQ(m.param_names.size(), m.types.size());
    // Names match without regard to letter case, as automation matches them.
    std::string lower = want.name;
    for (char& c : lower) c = automation::ascii_lower(c);
    EXPECT_EQ(d->GetIDOfName(lower), want.dispid);
    // One argument more than the member takes is refused before anything runs.
    std::vector<Variant> too_many(m.types.size() + 1, Variant::i4(1));
    try {
      d->Invoke(want.dispid, too_many);
      ADD_FAILURE() << "an extra argument was taken";
    } catch (const automation::ComError& e) {
      // The exact code matters: the 1s passed may not suit the parameter types, and a conversion
      // error would not show that the count was checked.
      EXPECT_EQ(e.code(), automation::hr::bad_param_count);
    }
  }
  EXPECT_THROW(d->GetIDOfName("GradeTest"), automation::ComError);  // private
  std::vector<Variant> none;
  // The loop invoked by DISPID; these two calls go in by name with no arguments, and read the
  // values of a new object.
  EXPECT_EQ(d->Invoke("TotalCorrect", none), Variant::i2(0));
  EXPECT_EQ(d->Invoke("CanReview", none), Variant::boolean(false));
}

}  // namespace
}  // namespace kelvo::test
