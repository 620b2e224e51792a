// A Database over a data-link file whose path holds what an init string treats specially.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/database.h"
#include "server/quiz_setup.h"
#include "server/schema.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

// The data-link file's place below a temporary folder.
class AwkwardUdlPath : public testing::TestWithParam<const char*> {};

TEST_P(AwkwardUdlPath, EveryCallFindsTheDatabase) {
  TempFolder folder;
  const std::string udl = folder.file(GetParam());
  // The parameter brings a folder name along with the file name, so that folder has to be created
  // before the data-link file can be written into it.
  const std::string dir = std::filesystem::path(udl).parent_path().string();
  std::filesystem::create_directories(dir);
  server::create_quiz_database(udl, "Provider=SQLite;Data Source=quiz.db", server::sqlite_schema_sql(), false);

  server::Database db(udl);
  const std::string check = db.CheckADO();
  EXPECT_EQ(check.rfind("ADO check successful", 0), 0u) << check;
  std::string folder_name = "unit1";
  EXPECT_GT(db.AddTest("Unit 1", true, false, folder_name, 0, false, "web1"), 0) << db.ErrorMessage();
  // The data source is given as plain "quiz.db", and this shows that it is resolved against the
  // data-link file's folder and not the working directory.
  EXPECT_TRUE(std::filesystem::exists(dir + "/quiz.db"));
}

// The values hold characters that separate or quote settings in an init string, or blanks that
// parsing could trim. If "a;b/Kelvo.udl" were cut at its semicolon, for instance, the path would
// end in "a".
INSTANTIATE_TEST_SUITE_P(Table, AwkwardUdlPath,
                         testing::Values("a;b/Kelvo.udl", "say \"hi\"/Kelvo.udl", "it's/Kelvo.udl",
                                         "both ' and \"/Kelvo.udl", "x=y;z=w/Kelvo.udl", "with blanks/Kelvo.udl",
                                         " leading blank/Kelvo.udl", "file name ends in blanks/Kelvo.udl  ",
                                         "quote\"; then 'semicolon;'/Kelvo.udl", "Prüfung 日本;/Kelvo.udl"));

}  // namespace
}  // namespace kelvo::test
