// The parsed data-link file cache: an unchanged file is not read again, any rewrite is seen at
// the next call, and the cache stays bounded and safe on several threads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/data/connection.h"
#include "platform/data/udl_cache.h"
#include "tests/platform/temp_folder.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next cache call looks at it. Truncating rewrites the same file in place, keeping its
// inode.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Only the letter before .db differs, so the data source alone tells which of the two texts was
// served.
const std::string first = "Provider=SQLite;Data Source=a.db\n";
const std::string second = "Provider=SQLite;Data Source=b.db\n";  // the same size

// Longer than the file system clock's tick, so a later change gets a later status-change time.
void pass_a_clock_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Six lookups of a file nobody touches must cost one read, the first.
TEST(UdlCache, AnUnchangedFileIsReadOnce) {
  ScratchFolder folder;
  const std::string path = folder.file("Kelvo.udl");
  write_bytes(path, first);
  data::UdlCache cache;
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(cache.get(path)->init_string, "Provider=SQLite;Data Source=a.db");
    // The key is spelt in lower case here on purpose: properties match keys without regard to
    // case, also when they come from the cache.
    EXPECT_EQ(cache.get(path)->properties.at("data source"), "a.db");
  }
  EXPECT_EQ(cache.reads(), 1u);
}

// Each way of putting the second text in place of the first, all keeping the file's size.
struct RewriteCase {
  // Becomes the last part of the test's name, so it keeps to letters, digits and underscores.
  const char* name;
  std::function<void(const std::string& path)> rewrite;
};

class UdlRewrite : public testing::TestWithParam<RewriteCase> {};

// Runs in the given folder for its scope.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// By its full path the file is watched; by a path relative to the working folder it cannot be
// (the folder may change), so its stamp is what tells.
TEST_P(UdlRewrite, TakesEffectAtTheNextCall) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative path" : "full path");
    ScratchFolder folder;
    InFolder in(folder.path());
    const std::string path = relative ? "Kelvo.udl" : folder.file("Kelvo.udl");
    write_bytes(path, first);
    data::UdlCache cache;
    ASSERT_EQ(cache.get(path)->properties.at("Data Source"), "a.db");
    EXPECT_EQ(cache.get(path)->properties.at("Data Source"), "a.db");
    pass_a_clock_tick();
    GetParam().rewrite(path);
    EXPECT_EQ(cache.get(path)->properties.at("Data Source"), "b.db");
    EXPECT_EQ(cache.reads(), 2u);
    // The new text is kept in turn.
    EXPECT_EQ(cache.get(path)->properties.at("Data Source"), "b.db");
    EXPECT_EQ(cache.reads(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdlRewrite,
    testing::Values(
        RewriteCase{"in_place_same_size", [](const std::string& p) { write_bytes(p, second); }},
        // Size, inode and modification time to the nanosecond all as before: only the
        // status-change time tells.
        RewriteCase{"in_place_same_size_modification_time_put_back",
                    [](const std::string& p) {
                      // The time is taken before the write and put back after it. Putting it back
                      // is itself a change of status, so it cannot hide the rewrite.
                      const auto when = fs::last_write_time(p);
                      write_bytes(p, second);
                      fs::last_write_time(p, when);
                    }},
        RewriteCase{"replaced_by_rename_with_the_old_modification_time",
                    [](const std::string& p) {
                      // The new file gets the old time before the rename, so the path passes in
                      // one step to another inode with the same size and modification time.
                      const auto when = fs::last_write_time(p);
                      write_bytes(p + ".new", second);
                      fs::last_write_time(p + ".new", when);
                      fs::rename(p + ".new", p);
                    }},
        RewriteCase{"written_by_write_udl_file",
                    [](const std::string& p) { data::write_udl_file(p, "Provider=SQLite;Data Source=b.db"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// No clock tick is needed, as a missing file has no times to compare. The test holds the cache to
// looking at the path even when it has an entry for it.
TEST(UdlCache, AFileRemovedAfterItWasReadIsNotFound) {
  ScratchFolder folder;
  const std::string path = folder.file("Kelvo.udl");
  write_bytes(path, first);
  data::UdlCache cache;
  cache.get(path);
  fs::remove(path);
  try {
    cache.get(path);
    FAIL() << "a removed file was served from the cache";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.code(), data::udl_error::file_not_found);
  }
}

// The new text has a section line and a comment but no init string. The cache must report that
// failure and not fall back on the entry it still had from the good file.
TEST(UdlCache, AFileThatBecameUnreadableIsRefusedWithItsKind) {
  ScratchFolder folder;
  const std::string path = folder.file("Kelvo.udl");
  write_bytes(path, first);
  data::UdlCache cache;
  cache.get(path);
  pass_a_clock_tick();
  write_bytes(path, "[oledb]\n; nothing else\n");
  try {
    cache.get(path);
    FAIL() << "the old init string was served for a file that holds none";
  } catch (const automation::ComError& e) {
    EXPECT_EQ(e.code(), data::udl_error::no_init_string);
  }
}

// With room for two, the calls 0, 1, 0, 2 read three files and push out 1, because 0 was used
// again after it. Evicting by age of loading would have pushed out 0.
TEST(UdlCache, HoldsAtMostItsCapacityLeastRecentlyUsedGoingFirst) {
  ScratchFolder folder;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(folder.file("f" + std::to_string(i) + ".udl"));
    write_bytes(paths.back(), "Provider=SQLite;Data Source=" + std::to_string(i) + ".db\n");
  }
  data::UdlCache cache(2);
  cache.get(paths[0]);
  cache.get(paths[1]);
  cache.get(paths[0]);  // 0 is now the more recent
  cache.get(paths[2]);  // 1 goes
  EXPECT_EQ(cache.reads(), 3u);
  // These two must be hits. They come before the lookup of 1, which would itself evict one of
  // them.
  cache.get(paths[0]);
  cache.get(paths[2]);
  EXPECT_EQ(cache.reads(), 3u);
  EXPECT_EQ(cache.get(paths[1])->properties.at("Data Source"), "1.db");
  EXPECT_EQ(cache.reads(), 4u);
}

TEST(UdlCache, SeveralThreadsGetTheirOwnFilesRight) {
  ScratchFolder folder;
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(folder.file("f" + std::to_string(i) + ".udl"));
    write_bytes(paths.back(), "Provider=SQLite;Data Source=" + std::to_string(i) + ".db\n");
  }
  data::UdlCache cache(4);  // fewer entries than files, so threads also evict each other's
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock. They are checked on the main thread after the
  // joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int call = 0; call < 300; ++call) {
        // 7 and 12 have no common factor, so any twelve calls in a row visit all twelve files.
        // Thread 0 goes 0, 7, 2, 9 and thread 1 goes 1, 8, 3, 10, which keeps them on different
        // files at the same call number.
        const int i = (call * 7 + t) % 12;
        if (cache.get(paths[i])->properties.at("Data Source") != std::to_string(i) + ".db") ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// The hardest rewrite to notice, seen through the function that takes a whole connection string.
// The base folder must still be the folder of the data-link file.
TEST(ResolveConnectionString, ARewriteKeepingSizeAndModificationTimeTakesEffect) {
  ScratchFolder folder;
  const std::string path = folder.file("Kelvo.udl");
  write_bytes(path, first);
  EXPECT_EQ(data::resolve_connection_string("File Name=" + path).data_source(), "a.db");
  pass_a_clock_tick();
  const auto when = fs::last_write_time(path);
  write_bytes(path, second);
  fs::last_write_time(path, when);
  const data::ConnectionTarget target = data::resolve_connection_string("File Name=" + path);
  EXPECT_EQ(target.data_source(), "b.db");
  EXPECT_EQ(target.init_string, "Provider=SQLite;Data Source=b.db");
  EXPECT_EQ(target.base_folder, folder.path());
}

}  // namespace
}  // namespace kelvo::test
