// Path watches: every change that could alter what a look at the file finds is reported, along
// the whole path (links and directories on the way included); changes elsewhere are not; a
// forked child never takes the parent's reports.
#include "platform/system/path_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/platform/temp_folder.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;
using system::PathWatch;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder holding real/Kelvo.udl, reached through the link "current" -> real, as a site that
// swaps releases by re-pointing a link is laid out.
struct Layout {
  ScratchFolder root;
  std::string real = root.file("real");
  std::string file = root.file("current/Kelvo.udl");
  Layout() {
    fs::create_directory(real);
    write_text(real + "/Kelvo.udl", "Provider=SQLite;Data Source=a.db\n");
    fs::create_directory_symlink("real", root.file("current"));
  }
};

struct ChangeCase {
  const char* name;
  std::function<void(Layout&)> change;
  bool seen_by_name;      // reported to a watch of which file the path names
  bool seen_by_contents;  // reported to a watch of the file's contents as well
};

class PathWatchChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(PathWatchChange, IsReportedExactlyWhereItMatters) {
  for (const PathWatch::Covers covers : {PathWatch::Covers::name, PathWatch::Covers::name_and_contents}) {
    Layout layout;
    auto watch = PathWatch::arm(layout.file, covers);
    ASSERT_NE(watch, nullptr) << "a local temporary folder should be watchable";
    EXPECT_TRUE(watch->unchanged());
    GetParam().change(layout);
    const bool expected =
        covers == PathWatch::Covers::name ? GetParam().seen_by_name : GetParam().seen_by_contents;
    EXPECT_EQ(watch->unchanged(), !expected) << (covers == PathWatch::Covers::name ? "name" : "contents");
    // Once reported, a change stays reported.
    if (expected) {
      EXPECT_FALSE(watch->unchanged());
    }
  }
}

const ChangeCase change_cases[] = {
    {"DataWrittenInPlace",
     [](Layout& l) { write_text(l.real + "/Kelvo.udl", "Provider=SQLite;Data Source=b.db\n"); }, false, true},
    // Reported to both: a folder reports its entries' attributes with their names, and a
    // permission taken from a folder on the way stops a look.
    {"PermissionsChanged", [](Layout& l) { fs::permissions(l.real + "/Kelvo.udl", fs::perms::owner_read); }, true,
     true},
    {"ReplacedByRename",
     [](Layout& l) {
       write_text(l.real + "/new", "x");
       fs::rename(l.real + "/new", l.real + "/Kelvo.udl");
     },
     true, true},
    {"Deleted", [](Layout& l) { fs::remove(l.real + "/Kelvo.udl"); }, true, true},
    {"ItsFolderRenamed", [](Layout& l) { fs::rename(l.real, l.root.file("old")); }, true, true},
    {"LinkOnTheWayRepointed",
     [](Layout& l) {
       fs::create_directory(l.root.file("next"));
       write_text(l.root.file("next/Kelvo.udl"), "Provider=SQLite;Data Source=b.db\n");
       fs::create_directory_symlink("next", l.root.file("tmp-link"));
       fs::rename(l.root.file("tmp-link"), l.root.file("current"));
     },
     true, true},
    {"FolderAboveRenamedAndBack",
     [](Layout& l) {
       fs::rename(l.root.path(), l.root.path() + "-moved");
       fs::rename(l.root.path() + "-moved", l.root.path());
     },
     true, true},
    {"AnotherFileInItsFolderAdded", [](Layout& l) { write_text(l.real + "/quiz.db-wal", "x"); }, false, false},
    {"AnotherFileInItsFolderChanged",
     [](Layout& l) {
       write_text(l.real + "/other", "x");
       write_text(l.real + "/other", "y");
       fs::remove(l.real + "/other");
     },
     false, false},
};

INSTANTIATE_TEST_SUITE_P(Changes, PathWatchChange, testing::ValuesIn(change_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathWatch, NoWatchWhereNoCompleteOneCanBeHad) {
  ScratchFolder folder;
  write_text(folder.file("a"), "x");
  fs::create_directory(folder.file("sub"));
  fs::create_symlink("loop", folder.file("loop"));
  for (const std::string& path : {std::string("a"), folder.file("missing"), folder.file("sub"), folder.file("loop"),
                                  folder.file("a/b"), std::string()})
    EXPECT_EQ(PathWatch::arm(path, PathWatch::Covers::name), nullptr) << path;
}

TEST(PathWatch, PathsWithDotsAndRepeatedSlashesAreFollowed) {
  ScratchFolder folder;
  fs::create_directory(folder.file("sub"));
  write_text(folder.file("a"), "x");
  auto watch = PathWatch::arm(folder.path() + "//sub/./../a", PathWatch::Covers::name);
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(watch->unchanged());
  fs::rename(folder.file("sub"), folder.file("gone"));  // the path ran through it
  EXPECT_FALSE(watch->unchanged());
}

TEST(PathWatch, WatchesOfOneFileAreIndependent) {
  ScratchFolder folder;
  write_text(folder.file("a"), "x");
  auto first = PathWatch::arm(folder.file("a"), PathWatch::Covers::name_and_contents);
  auto second = PathWatch::arm(folder.file("a"), PathWatch::Covers::name_and_contents);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first.reset();  // letting one go keeps the other's kernel watch
  write_text(folder.file("a"), "y");
  EXPECT_FALSE(second->unchanged());
  auto third = PathWatch::arm(folder.file("a"), PathWatch::Covers::name_and_contents);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(third->unchanged()) << "a change before a watch is armed is not its concern";
}

TEST(PathWatch, AForkedChildTakesNoReportOfTheParents) {
  ScratchFolder folder;
  write_text(folder.file("a"), "x");
  auto watch = PathWatch::arm(folder.file("a"), PathWatch::Covers::name_and_contents);
  ASSERT_NE(watch, nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's inherited watch can no longer tell; a new one works.
    write_text(folder.file("a"), "y");
    bool ok = !watch->unchanged();
    auto own = PathWatch::arm(folder.file("a"), PathWatch::Covers::name_and_contents);
    ok = ok && own && own->unchanged();
    write_text(folder.file("a"), "z");
    ok = ok && !own->unchanged();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(watch->unchanged()) << "the child's writes must still be reported to the parent";
}

// A mount over a folder on the path changes what it names without touching any entry. Needs a
// mount namespace of its own, which an unprivileged run may not get.
TEST(PathWatch, AMountOnThePathIsReported) {
  ScratchFolder folder;
  fs::create_directory(folder.file("sub"));
  write_text(folder.file("sub/a"), "x");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    auto watch = PathWatch::arm(folder.file("sub/a"), PathWatch::Covers::name);
    bool ok = watch && watch->unchanged();
    ok = ok && mount("none", folder.file("sub").c_str(), "tmpfs", 0, nullptr) == 0;
    ok = ok && !watch->unchanged();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for this process";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelvo::test
