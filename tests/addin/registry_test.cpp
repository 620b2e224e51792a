// The registry stand-in: keys and values, the query protocol, handles and access, and the
// hive file (location, corrupt content, atomic and concurrent writes).
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support.h"

namespace kelvo::test {
namespace {

namespace reg = registry;
using reg::hkey_current_user;
using reg::hkey_local_machine;

class RegistryTest : public HiveTest {};

TEST_F(RegistryTest, TextValueQueriedTypeAndSizeFirstThenData) {
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\Kelvo", "Path", "/opt/wizard"), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_local_machine, "Software\\Kelvo", reg::key_query_value, &key), 0);
  ASSERT_NE(key, 0u);

  std::uint32_t type = 0, size = 0;
  ASSERT_EQ(reg::query_value(key, "Path", &type, nullptr, &size), 0);
  EXPECT_EQ(type, reg::reg_sz);
  EXPECT_EQ(size, 12u);  // the text and its terminating zero

  std::vector<std::uint8_t> small(4);
  std::uint32_t small_size = 4;
  EXPECT_EQ(reg::query_value(key, "Path", &type, small.data(), &small_size),
            reg::status::more_data);
  EXPECT_EQ(small_size, 12u);

  std::vector<std::uint8_t> buffer(size);
  ASSERT_EQ(reg::query_value(key, "Path", &type, buffer.data(), &size), 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("/opt/wizard\0", 12));
  EXPECT_EQ(reg::close_key(key), 0);
}

TEST_F(RegistryTest, DwordIsFourLittleEndianBytes) {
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
  ASSERT_EQ(reg::query_value(key, "P", &type, nullptr, &size), 0);
  EXPECT_EQ(type, reg::reg_expand_sz);
  reg::close_key(key);
}

TEST_F(RegistryTest, MissingKeysAndValuesGiveFileNotFound) {
  reg::HKey key = 123;
  EXPECT_EQ(reg::open_key(hkey_local_machine, "Software\\Kelvo", reg::key_read, &key),
            reg::status::file_not_found);
  EXPECT_EQ(key, 0u);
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
  EXPECT_EQ(reg::close_key(key), reg::status::invalid_handle);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "V", nullptr, nullptr, &size), reg::status::invalid_handle);
  EXPECT_EQ(reg::query_value(0, "V", nullptr, nullptr, &size), reg::status::invalid_handle);
  EXPECT_EQ(reg::open_key(0, "K", reg::key_read, &key), reg::status::invalid_handle);
  EXPECT_EQ(reg::close_key(hkey_local_machine), 0);  // a root needs no closing
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
  ASSERT_EQ(put_text(hkey_current_user, "K", "V", "x"), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "K", reg::key_set_value, &key), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "V", nullptr, nullptr, &size), reg::status::access_denied);
  reg::close_key(key);
  ASSERT_EQ(reg::open_key(hkey_current_user, "K", reg::key_query_value, &key), 0);
  EXPECT_EQ(reg::set_text(key, "V", "y"), reg::status::access_denied);
  reg::close_key(key);
  EXPECT_EQ(get_text(hkey_current_user, "K", "V"), "x");
}

TEST_F(RegistryTest, KeyDeletedWhileOpenIsReported) {
  ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "A\\B", reg::key_read, &key), 0);
  ASSERT_EQ(reg::delete_key(hkey_current_user, "A\\B"), 0);
  std::uint32_t size = 0;
  EXPECT_EQ(reg::query_value(key, "V", nullptr, nullptr, &size), reg::status::key_deleted);
  reg::close_key(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
  ASSERT_EQ(put_text(hkey_current_user, "A\\B", "W", "y"), 0);
  EXPECT_EQ(reg::delete_key(hkey_current_user, "A"), reg::status::access_denied);  // has B
  EXPECT_EQ(reg::delete_key(hkey_current_user, ""), reg::status::access_denied);   // a root
  EXPECT_EQ(reg::delete_key(hkey_current_user, "A\\C"), reg::status::file_not_found);

  reg::HKey key = 0;
  ASSERT_EQ(reg::open_key(hkey_current_user, "A\\B", reg::key_all_access, &key), 0);
  EXPECT_EQ(reg::delete_value(key, "v"), 0);
  EXPECT_EQ(reg::delete_value(key, "V"), reg::status::file_not_found);
  std::string name;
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
  EXPECT_EQ(reg::set_value(key, "Bin", 3, bytes, 3), reg::status::invalid_parameter);
  EXPECT_EQ(reg::set_value(key, "D", reg::reg_dword, bytes, 3), reg::status::invalid_parameter);
  reg::close_key(key);
}

// A hive file that cannot be read is an empty hive: nothing is found, nothing crashes.
TEST_F(RegistryTest, CorruptHiveReadsAsEmpty) {
  const char* contents[] = {
      "",
      "not json {",
      "[1, 2]",
      R"({"HKEY_CLASSES_ROOT": {}})",
      R"({"HKEY_LOCAL_MACHINE": {"keys": {"Software": 5}}})",
      R"({"HKEY_LOCAL_MACHINE": {"values": {"V": {"type": "REG_BINARY", "data": "00"}}}})",
      R"({"HKEY_LOCAL_MACHINE": {"values": {"V": {"type": "REG_DWORD", "data": -1}}}})",
      R"({"HKEY_LOCAL_MACHINE": {"values": {"V": {"type": "REG_SZ", "data": 7}}}})",
  };
  for (const char* text : contents) {
    SCOPED_TRACE(text);
    { std::ofstream(hive_file()) << text; }
    reg::HKey key = 0;
    EXPECT_EQ(reg::open_key(hkey_local_machine, "Software", reg::key_read, &key),
              reg::status::file_not_found);
    std::uint32_t size = 0;
    EXPECT_EQ(reg::query_value(hkey_local_machine, "V", nullptr, nullptr, &size),
              reg::status::file_not_found);
  }
}

TEST_F(RegistryTest, WritingOverACorruptHiveKeepsTheOldFileAside) {
  { std::ofstream(hive_file()) << "garbage"; }
  ASSERT_EQ(put_text(hkey_current_user, "K", "V", "x"), 0);
  EXPECT_EQ(get_text(hkey_current_user, "K", "V"), "x");
  std::ifstream bad(hive_file().string() + ".bad");
  std::string kept;
  std::getline(bad, kept);
  EXPECT_EQ(kept, "garbage");
}

TEST_F(RegistryTest, MissingHiveIsEmptyAndFirstWriteCreatesItsFolder) {
  ::setenv("KELVO_REGISTRY", (dir_.path() / "a" / "b" / "hive.json").c_str(), 1);
  EXPECT_FALSE(key_exists(hkey_local_machine, "Software"));
  ASSERT_EQ(put_text(hkey_local_machine, "Software\\Kelvo", "V", "x"), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "a" / "b" / "hive.json"));
  EXPECT_EQ(get_text(hkey_local_machine, "Software\\Kelvo", "V"), "x");
}

TEST_F(RegistryTest, WriteFailureIsReportedAndChangesNothing) {
  { std::ofstream(dir_.path() / "file") << "x"; }
  ::setenv("KELVO_REGISTRY", (dir_.path() / "file" / "hive.json").c_str(), 1);
  reg::HKey key = 0;
  EXPECT_EQ(reg::create_key(hkey_current_user, "K", reg::key_all_access, &key),
            reg::status::cant_write);
  EXPECT_EQ(key, 0u);
}

TEST_F(RegistryTest, WritesLeaveNoTemporaryFilesBehind) {
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(put_dword(hkey_current_user, "K", "V" + std::to_string(i), i), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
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
  EXPECT_FALSE(key_exists(hkey_current_user, "A"));
  {
    reg::WriteBatch batch;
    ASSERT_EQ(put_text(hkey_current_user, "A\\B", "V", "x"), 0);
    {
      reg::WriteBatch inner;  // joins the outer batch
      ASSERT_EQ(put_dword(hkey_current_user, "A", "N", 1), 0);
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
      for (int i = 0; i < values; ++i)
        failures += put_dword(hkey_current_user, "K", "W" + std::to_string(w) + "_" +
                              std::to_string(i), static_cast<std::uint32_t>(i)) != 0;
      ::_exit(failures);
    }
    children.push_back(pid);
  }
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
