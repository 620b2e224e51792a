// The registry stand-in: keys and values, the query protocol, handles and access, and the
// hive file (location, corrupt content, atomic and concurrent writes).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "support.h"
#include "tests/child_run.h"

namespace kelvo::test {
namespace {

namespace reg = registry;
using reg::hkey_current_user;
using reg::hkey_local_machine;

// Exercises the registry functions directly and checks both the status they return and what ends
// up in the hive file. Many tests store values through put_text or put_dword, which close their
// own handle, and then open a second handle to look at the result. Two parameterized groups put a
// corrupt file or an odd path in place of the hive and expect one fixed status from the calls they
// make. The file is found through KELVO_REGISTRY, so a test can switch hives by changing the
// variable between calls.
class RegistryTest : public HiveTest {};

TEST_F(RegistryTest, TextValueQueriedTypeAndSizeFirstThenData) {
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\Kelvo", "Path", "/opt/wizard"), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_local_machine, "Software\\Kelvo", reg::key_query_value, &key), 0);
  ASSERT_NE(key, 0u);

  std::uint32_t type = 0, size = 0;
  // With a null data pointer the call succeeds and reports just the type and the size needed,
  // though the size passed in is 0.
  ASSERT_EQ(reg::query_value(key, "Path", &type, nullptr, &size), 0);
  EXPECT_EQ(type, reg::reg_sz);
  EXPECT_EQ(size, 12u);  // the text and its terminating zero

  std::vector<std::uint8_t> small(4);
  // The size works both ways: it goes in as the capacity, 4, and comes back as the 12 bytes
  // needed, so a caller can allocate and try again.
  std::uint32_t small_size = 4;
  EXPECT_EQ(reg::query_value(key, "Path", &type, small.data(), &small_size),
            reg::status::more_data);
  EXPECT_EQ(small_size, 12u);

  std::vector<std::uint8_t> buffer(size);
  ASSERT_EQ(reg::query_value(key, "Path", &type, buffer.data(), &size), 0);
  // The length 12 is given explicitly because a string built from the literal alone would stop at
  // the zero and have 11 characters.
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("/opt/wizard\0", 12));
  EXPECT_EQ(reg::close_key(key), 0);
}

TEST_F(RegistryTest, DwordIsFourLittleEndianBytes) {
  // The four bytes all differ, so a wrong byte order cannot pass: the low byte 0x04 must come
  // first and 0x01 last.
  ASSERT_EQ(put_dword(hkey_current_user, "Software\\A", "N", 0x01020304u), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "Software\\A", reg::key_read, &key), 0);
  std::uint32_t type = 0, size = 4;
  std::uint8_t bytes[4] = {};
  ASSERT_EQ(reg::query_value(key, "N", &type, bytes, &size), 0);
  EXPECT_EQ(type, reg::reg_dword);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[3], 1);
  reg::close_key(key);
}

TEST_F(RegistryTest, ExpandableTextKeepsItsType) {
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\K", "P", "%HOME%/x", reg::reg_expand_sz), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_local_machine, "Software\\K", reg::key_read, &key), 0);
  std::uint32_t type = 0, size = 0;
  // Queried directly because get_text accepts reg_sz alone and would return nullopt for this type.
  ASSERT_EQ(reg::query_value(key, "P", &type, nullptr, &size), 0);
  EXPECT_EQ(type, reg::reg_expand_sz);
  reg::close_key(key);
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveFileNotFound) {
  // Starts at a nonzero value so that the check below proves a failed open sets the handle to 0.
  reg::HKey key = 123;
  EXPECT_EQ(reg::open_key(hkey_local_machine, "Software\\Kelvo", reg::key_read, &key),
            reg::status::file_not_found);
  EXPECT_EQ(key, 0u);
  // Another value creates the key, so the next query fails for want of the value and not of the
  // key.
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\Kelvo", "Other", "x"), 0);
  ASSERT_EQ(reg::open_key(hkey_local_machine, "Software\\Kelvo", reg::key_read, &key), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "QuestionInstallPath", nullptr, nullptr, &size),
            reg::status::file_not_found);
  reg::close_key(key);
  // The two roots are separate.
  EXPECT_FALSE(key_exists(hkey_current_user, "Software\\Kelvo"));
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirStoredCase) {
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\Kelvo", "QuestionInstallPath", "a"), 0);
  EXPECT_EQ(get_text(hkey_local_machine, "SOFTWARE\\kelvo", "questioninstallpath"), "a");
  // A different spelling must overwrite the same value. The file then still shows the name as
  // first written, and the second spelling appears nowhere in it.
  ASSERT_EQ(put_text(hkey_local_machine, "software\\KELVO", "QUESTIONINSTALLPATH", "b"), 0);
  EXPECT_EQ(get_text(hkey_local_machine, "Software\\Kelvo", "QuestionInstallPath"), "b");
  EXPECT_NE(hive_text().find("\"QuestionInstallPath\""), std::string::npos);
  EXPECT_EQ(hive_text().find("QUESTIONINSTALLPATH"), std::string::npos);
}

TEST_F(RegistryTest, HandlesAreCheckedAndClosedOnce) {
  ASSERT_EQ(put_text(hkey_current_user, "K", "V", "x"), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "K", reg::key_read, &key), 0);
  EXPECT_EQ(reg::close_key(key), 0);
  // A second close is reported as an error, and the stale handle is refused for queries too.
  EXPECT_EQ(reg::close_key(key), reg::status::invalid_handle);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "V", nullptr, nullptr, &size), reg::status::invalid_handle);
  EXPECT_EQ(reg::query_value(0, "V", nullptr, nullptr, &size), reg::status::invalid_handle);
  // Handle 0 is refused as a parent as well, so the 0 left by a failed open cannot reach a key by
  // accident.
  EXPECT_EQ(reg::open_key(0, "K", reg::key_read, &key), reg::status::invalid_handle);
  EXPECT_EQ(reg::close_key(hkey_local_machine), 0);  // a root needs no closing
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  ASSERT_EQ(put_text(hkey_current_user, "K", "V", "x"), 0);
  reg::HKey key = 0;
  // Opening with write access alone succeeds; the missing right is noticed when the query is made.
  ASSERT_EQ(reg::open_key(hkey_current_user, "K", reg::key_set_value, &key), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "V", nullptr, nullptr, &size), reg::status::access_denied);
  reg::close_key(key);
  ASSERT_EQ(reg::open_key(hkey_current_user, "K", reg::key_query_value, &key), 0);
  EXPECT_EQ(reg::set_text(key, "V", "y"), reg::status::access_denied);
  reg::close_key(key);
  // Read back through a new handle to show that the refused write left the old text in place.
  EXPECT_EQ(get_text(hkey_current_user, "K", "V"), "x");
}

TEST_F(RegistryTest, KeyDeletedWhileOpenIsReported) {
  ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "A\\B", reg::key_read, &key), 0);
  // The key is deleted by path while the handle is open. The handle then answers key_deleted,
  // which differs from invalid_handle for a closed handle and file_not_found for a missing value.
  ASSERT_EQ(reg::delete_key(hkey_current_user, "A\\B"), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "V", nullptr, nullptr, &size), reg::status::key_deleted);
  reg::close_key(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
  ASSERT_EQ(put_text(hkey_current_user, "A\\B", "W", "y"), 0);
  // A was created just as the parent of A\B. Deletion does not descend into subkeys, so a tree has
  // to be removed from the leaves up, as the end of this test does.
  EXPECT_EQ(reg::delete_key(hkey_current_user, "A"), reg::status::access_denied);  // has B
  EXPECT_EQ(reg::delete_key(hkey_current_user, ""), reg::status::access_denied);   // a root
  EXPECT_EQ(reg::delete_key(hkey_current_user, "A\\C"), reg::status::file_not_found);

  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "A\\B", reg::key_all_access, &key), 0);
  // The value was stored as V, so deletion ignores case too; the second attempt then finds
  // nothing.
  EXPECT_EQ(reg::delete_value(key, "v"), 0);
  EXPECT_EQ(reg::delete_value(key, "V"), reg::status::file_not_found);
  std::string name;
  // Indexes close up after a deletion: W moves to 0 and 1 is already past the end.
  EXPECT_EQ(reg::enum_value(key, 0, &name), 0);
  EXPECT_EQ(name, "W");
  EXPECT_EQ(reg::enum_value(key, 1, &name), reg::status::no_more_items);
  reg::close_key(key);

  EXPECT_EQ(reg::delete_key(hkey_current_user, "A\\B"), 0);
  EXPECT_EQ(reg::delete_key(hkey_current_user, "A"), 0);
  EXPECT_FALSE(key_exists(hkey_current_user, "A"));
}

TEST_F(RegistryTest, OnlyTextAndDwordValuesAreWritten) {
  reg::HKey key = 0;
  ASSERT_EQ(reg::create_key(hkey_current_user, "K", reg::key_all_access, &key), 0);
  std::uint8_t bytes[3] = {1, 2, 3};
  // The first call is refused for its type, the second for its length, since a dword takes exactly
  // 4 bytes and gets 3.
  EXPECT_EQ(reg::set_value(key, "Bin", 3, bytes, 3), reg::status::invalid_parameter);
  EXPECT_EQ(reg::set_value(key, "D", reg::reg_dword, bytes, 3), reg::status::invalid_parameter);
  reg::close_key(key);
}

// A hive file that does not hold a hive is reported as corrupt by every call, reads and writes
// alike, and is left exactly as it was.
class CorruptHive : public HiveTest, public testing::WithParamInterface<const char*> {};

TEST_P(CorruptHive, EveryCallAnswersBadDbAndTheFileIsKept) {
  // The stream below is a temporary that closes at the end of its statement, so the bytes are on
  // disk before the first registry call. Binary mode keeps them exact for the comparison at the
  // end.
  const std::string contents = GetParam();
  { std::ofstream(hive_file(), std::ios::binary) << contents; }
  reg::HKey key = 0;
  EXPECT_EQ(reg::open_key(hkey_local_machine, "Software", reg::key_read, &key), reg::status::bad_db);
  EXPECT_EQ(key, 0u);
  std::uint32_t size = 0;
  // Roots serve as handles without being opened, so this reaches the query itself even though
  // open_key fails.
  EXPECT_EQ(reg::query_value(hkey_local_machine, "V", nullptr, nullptr, &size), reg::status::bad_db);
  std::string name;
  EXPECT_EQ(reg::enum_key(hkey_current_user, 0, &name), reg::status::bad_db);
  EXPECT_EQ(reg::enum_value(hkey_current_user, 0, &name), reg::status::bad_db);
  EXPECT_EQ(reg::create_key(hkey_current_user, "K", reg::key_all_access, &key), reg::status::bad_db);
  EXPECT_EQ(reg::set_text(hkey_current_user, "V", "x"), reg::status::bad_db);
  EXPECT_EQ(reg::set_dword(hkey_current_user, "N", 1), reg::status::bad_db);
  EXPECT_EQ(reg::delete_value(hkey_current_user, "V"), reg::status::bad_db);
  EXPECT_EQ(reg::delete_key(hkey_current_user, "K"), reg::status::bad_db);
  {
    // In a batch the error shows up twice: the write fails at once, and commit must not report
    // success afterwards.
    reg::WriteBatch batch;
    EXPECT_EQ(reg::set_text(hkey_current_user, "V", "x"), reg::status::bad_db);
    EXPECT_EQ(batch.commit(), reg::status::bad_db);
  }
  // Compares the raw bytes after all the refused writes, so rewriting the file in any form would
  // be noticed.
  EXPECT_EQ(hive_text(), contents);

  std::string why;
  EXPECT_EQ(reg::check_hive(&why), reg::status::bad_db);
  EXPECT_NE(why.find(hive_file().string()), std::string::npos) << why;
  EXPECT_NE(why.find("corrupt"), std::string::npos) << why;
}

// One wrong spot makes the whole hive corrupt, even for calls on the other root: a dword of -1
// under HKEY_LOCAL_MACHINE also blocks writes to HKEY_CURRENT_USER. The cases go from text that is
// no JSON, through a wrong top level, an unknown root and wrong kinds of key or data, to a hive
// that would be valid but for one missing closing brace.
INSTANTIATE_TEST_SUITE_P(
    Table, CorruptHive,
    testing::Values(
        "", "not json {", "[1, 2]", R"({"HKEY_CLASSES_ROOT": {}})",
        R"({"HKEY_LOCAL_MACHINE": {"keys": {"Software": 5}}})",
        R"({"HKEY_LOCAL_MACHINE": {"values": {"V": {"type": "REG_BINARY", "data": "00"}}}})",
        R"({"HKEY_LOCAL_MACHINE": {"values": {"V": {"type": "REG_DWORD", "data": -1}}}})",
        R"({"HKEY_LOCAL_MACHINE": {"values": {"V": {"type": "REG_SZ", "data": 7}}}})",
        R"({"HKEY_CURRENT_USER": {"keys": {"K": {"values": {"V": {"type": "REG_SZ", "data": "x"}}}}})"));

TEST_F(RegistryTest, ACorruptHiveIsNamedWithoutItsContents) {
  { std::ofstream(hive_file()) << R"({"HKEY_CURRENT_USER": {"values": {"Password": "Sekr1tPw"}}})"; }
  std::string why;
  // The hive is corrupt because Password holds a bare string where an object with type and data
  // belongs. The message may end up in front of people or in logs, so it must not quote that
  // string.
  ASSERT_EQ(reg::check_hive(&why), reg::status::bad_db);
  EXPECT_EQ(why.find("Sekr1tPw"), std::string::npos) << why;
}

TEST_F(RegistryTest, AUsableOrMissingHiveChecksClean) {
  // Preset so that the empty result shows the text is cleared on success, not merely left alone.
  std::string why = "stale";
  EXPECT_EQ(reg::check_hive(&why), reg::status::success);  // no file yet
  EXPECT_EQ(why, "");
  ASSERT_EQ(put_text(hkey_current_user, "K", "V", "x"), 0);
  EXPECT_EQ(reg::check_hive(&why), reg::status::success);
  std::string kept = "stale";
  // A usable hive is not moved: the call succeeds, returns an empty name, and the value can still
  // be read afterwards.
  EXPECT_EQ(reg::set_aside_unusable_hive(&kept), reg::status::success);
  EXPECT_EQ(kept, "");
  EXPECT_EQ(get_text(hkey_current_user, "K", "V"), "x");
}

// Each corrupt hive set aside gets a name of its own, so no earlier copy is overwritten, and the
// next write starts an empty hive.
TEST_F(RegistryTest, SettingCorruptHivesAsideKeepsEveryCopy) {
  // Copies are named by appending .bad. and a number. Number 2 is taken beforehand, so the first
  // copy gets 1, the second has to skip to 3 and the third gets 4.
  const std::string bad = hive_file().string() + ".bad.";
  { std::ofstream(bad + "2") << "kept from before"; }
  for (const char* garbage : {"first garbage", "second garbage", "third garbage"}) {
    { std::ofstream(hive_file()) << garbage; }
    std::string kept;
    ASSERT_EQ(reg::set_aside_unusable_hive(&kept), reg::status::success);
    // The hive is moved, not copied, so the next write finds no file and starts from an empty hive
    // instead of failing with bad_db.
    EXPECT_FALSE(fs::exists(hive_file()));
    std::ifstream in(kept);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, garbage) << kept;
    ASSERT_EQ(put_text(hkey_current_user, "K", "V", garbage), 0);
    EXPECT_EQ(get_text(hkey_current_user, "K", "V"), garbage);
  }
  auto first_line = [](const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  };
  // Checked by fixed names rather than by the returned ones, which pins the numbering and shows
  // that later rounds left the earlier copies alone.
  EXPECT_EQ(first_line(bad + "1"), "first garbage");
  EXPECT_EQ(first_line(bad + "2"), "kept from before");
  EXPECT_EQ(first_line(bad + "3"), "second garbage");
  EXPECT_EQ(first_line(bad + "4"), "third garbage");
}

// Only files are set aside: a hive path naming a pipe (or a device) stays where it is.
TEST_F(RegistryTest, APipeNamedAsTheHiveIsNotSetAside) {
  // Opening a pipe for reading normally blocks until a writer appears, and this one has none, so
  // the call would hang if it simply tried to read the hive.
  ASSERT_EQ(::mkfifo(hive_file().c_str(), 0600), 0);
  std::string kept = "stale";
  EXPECT_EQ(reg::set_aside_unusable_hive(&kept), reg::status::cant_write);
  EXPECT_EQ(kept, "");
  EXPECT_TRUE(fs::is_fifo(hive_file()));
  // The first free name must stay unused, since nothing was moved.
  EXPECT_FALSE(fs::exists(hive_file().string() + ".bad.1"));
}

// A hive path that is no regular file, or a file past the size limit, is refused at once
// (cant_read), never read into memory or waited on, and never replaced by a write.
struct OddHive {
  const char* name;
  // Builds the odd hive in the given folder and returns the path to use. It is a function because
  // the table is set up before any test has its folder.
  std::function<fs::path(const fs::path& folder)> make;
  // A part of the message that check_hive must give for this case.
  const char* says;
  // Lets GoogleTest print the case by name in failure messages instead of dumping the bytes of the
  // struct.
  friend void PrintTo(const OddHive& c, std::ostream* out) { *out << c.name; }
};

class UnreadableHive : public HiveTest, public testing::WithParamInterface<OddHive> {};

TEST_P(UnreadableHive, EveryCallAnswersCantReadAtOnce) {
  const fs::path path = GetParam().make(dir_.path());
  ::setenv("KELVO_REGISTRY", path.c_str(), 1);
  // The calls run in a child process so that one which blocks or reads without end fails this test
  // and does not stall the whole run. The statuses and the message come back as a single line of
  // text.
  std::optional<std::string> outcome = run_in_child([] {
    reg::HKey key = 0;
    std::uint32_t size = 0;
    std::string why;
    return std::to_string(reg::open_key(hkey_local_machine, "Software", reg::key_read, &key)) + " " +
           std::to_string(reg::query_value(hkey_local_machine, "V", nullptr, nullptr, &size)) + " " +
           std::to_string(reg::set_dword(hkey_current_user, "N", 1)) + " " +
           std::to_string(reg::check_hive(&why)) + " " + why;
  });
  ASSERT_TRUE(outcome) << "the calls did not end";
  const std::string cant_read = std::to_string(reg::status::cant_read);
  // Four statuses, each followed by a space, stand before the message. A code of four digits would
  // make that prefix 4 * 5 = 20 characters.
  EXPECT_EQ(outcome->substr(0, 4 * (cant_read.size() + 1)),
            cant_read + " " + cant_read + " " + cant_read + " " + cant_read + " ")
      << *outcome;
  EXPECT_NE(outcome->find(path.string()), std::string::npos) << *outcome;
  EXPECT_NE(outcome->find(GetParam().says), std::string::npos) << *outcome;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableHive,
    testing::Values(
        // Through a link in the test's folder, so the lock file goes there too.
        OddHive{"endless_device",
                [](const fs::path& folder) {
                  fs::create_symlink("/dev/zero", folder / "registry.json");
                  return folder / "registry.json";
                },
                "not a regular file"},
        OddHive{"pipe_without_writer",
                [](const fs::path& folder) {
                  fs::path pipe = folder / "registry.json";
                  // The function returns a value, so ASSERT macros cannot be used in it; an
                  // exception reports the failure instead.
                  if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                  return pipe;
                },
                "not a regular file"},
        OddHive{"folder",
                [](const fs::path& folder) {
                  fs::create_directory(folder / "registry.json");
                  return folder / "registry.json";
                },
                "not a regular file"},
        // Well-formed, so only the size stands in its way.
        OddHive{"one_byte_over_the_limit",
                [](const fs::path& folder) {
                  fs::path file = folder / "registry.json";
                  std::string text = R"({"HKEY_CURRENT_USER": {"values": {"V": {"type": "REG_SZ", "data": ")";
                  const std::string tail = R"("}}}})";
                  // The filler is what remains after the text before and after it, so the file has
                  // 4194304 + 1 = 4194305 bytes in all.
                  text += std::string(reg::max_hive_file_bytes + 1 - text.size() - tail.size(), 'x') + tail;
                  std::ofstream(file, std::ios::binary) << text;
                  return file;
                },
                "larger than 4194304 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AHiveOfExactlyTheLimitIsRead) {
  std::string text = R"({"HKEY_CURRENT_USER": {"keys": {"K": {"values": {"V": {"type": "REG_SZ", "data": ")";
  const std::string tail = R"("}}}}}})";
  // The same sum without the extra byte gives exactly 4194304 bytes, which shows that the limit
  // itself is still allowed.
  const std::string data(reg::max_hive_file_bytes - text.size() - tail.size(), 'x');
  { std::ofstream(hive_file(), std::ios::binary) << text + data + tail; }
  // Checks the arithmetic above, so that a slip there is not taken for a fault in reading.
  ASSERT_EQ(hive_text().size(), reg::max_hive_file_bytes);
  EXPECT_EQ(get_text(hkey_current_user, "K", "V"), data);
}

TEST_F(RegistryTest, MissingHiveIsEmptyAndFirstWriteCreatesItsFolder) {
  ::setenv("KELVO_REGISTRY", (dir_.path() / "a" / "b" / "hive.json").c_str(), 1);
  // A missing file reads as an empty hive and not as an error. The write that follows has to
  // create both folders, a and b.
  EXPECT_FALSE(key_exists(hkey_local_machine, "Software"));
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\Kelvo", "V", "x"), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "a" / "b" / "hive.json"));
  EXPECT_EQ(get_text(hkey_local_machine, "Software\\Kelvo", "V"), "x");
}

TEST_F(RegistryTest, WriteFailureIsReportedAndChangesNothing) {
  { std::ofstream(dir_.path() / "file") << "x"; }
  ::setenv("KELVO_REGISTRY", (dir_.path() / "file" / "hive.json").c_str(), 1);
  reg::HKey key = 0;
  // Creating a key already writes the hive, so the failure comes here and not at the first value,
  // and no handle is given out.
  EXPECT_EQ(reg::create_key(hkey_current_user, "K", reg::key_all_access, &key),
            reg::status::cant_write);
  EXPECT_EQ(key, 0u);
}

TEST_F(RegistryTest, WritesLeaveNoTemporaryFilesBehind) {
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(put_dword(hkey_current_user, "K", "V" + std::to_string(i), i), 0);
  // The folder was created empty for this test, so the listing can be compared as a whole. The
  // lock file is expected to stay next to the hive.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

TEST_F(RegistryTest, WriteBatchWritesOnCommitOnlyAndDropsOtherwise) {
  {
    reg::WriteBatch batch;
    ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
    EXPECT_EQ(get_text(hkey_current_user, "A\\B", "V"), "x");  // seen inside the batch
    EXPECT_FALSE(fs::exists(hive_file()));                       // but not yet written
  }
  // The batch ended without a commit, so its changes are gone from memory as well as absent from
  // the file.
  EXPECT_FALSE(key_exists(hkey_current_user, "A"));
  {
    reg::WriteBatch batch;
    ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
    {
      reg::WriteBatch inner;  // joins the outer batch
      ASSERT_EQ(put_dword(hkey_current_user, "A", "N", 1), 0);
      // An inner commit succeeds without writing; the file appears when the outermost batch
      // commits, with the changes of both.
      EXPECT_EQ(inner.commit(), 0);
    }
    EXPECT_FALSE(fs::exists(hive_file()));
    EXPECT_EQ(batch.commit(), 0);
  }
  EXPECT_EQ(get_text(hkey_current_user, "A\\B", "V"), "x");
  EXPECT_EQ(get_dword(hkey_current_user, "A", "N"), 1u);
}

// Several processes writing at once lose none of each other's values.
TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int writers = 4, values = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      // The children share the key K but use separate names, W0_0 to W3_14, 60 in all. If a writer
      // read the hive and wrote it back without keeping the others out, it would drop values they
      // had stored in between.
      for (int i = 0; i < values; ++i)
        failures += put_dword(hkey_current_user, "K", "W" + std::to_string(w) + "_" +
                              std::to_string(i), static_cast<std::uint32_t>(i)) != 0;
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  // Every child is waited for before any value is read, so the checks see the final hive.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < values; ++i)
      EXPECT_EQ(get_dword(hkey_current_user, "K", "W" + std::to_string(w) + "_" + std::to_string(i)),
                static_cast<std::uint32_t>(i));
}

TEST(RegistryPath, EnvironmentOrPerUserDefault) {
  // Saves a variable and restores it when the test ends, also after a failed check. This test has
  // no HiveTest fixture to do that, and the optional keeps an unset variable apart from one set to
  // an empty text.
  struct Env {
    const char* name;
    std::optional<std::string> saved;
    explicit Env(const char* n) : name(n) {
      if (const char* v = std::getenv(n)) saved = v;
    }
    ~Env() {
      if (saved) ::setenv(name, saved->c_str(), 1);
      else ::unsetenv(name);
    }
  } registry_env("KELVO_REGISTRY"), xdg("XDG_CONFIG_HOME"), home("HOME");

  ::setenv("KELVO_REGISTRY", "/tmp/x/hive.json", 1);
  // KELVO_REGISTRY names the file itself and wins over the others. XDG_CONFIG_HOME and then HOME
  // just name a base folder to which the rest of the path is added, so the test removes each one
  // before trying the next.
  EXPECT_EQ(reg::hive_path(), "/tmp/x/hive.json");
  ::unsetenv("KELVO_REGISTRY");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(reg::hive_path(), "/cfg/kelvo/registry.json");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(reg::hive_path(), "/home/u/.config/kelvo/registry.json");
}

}  // namespace
}  // namespace kelvo::test
