// Shared pieces of the add-in tests.
#include "support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace kelvo::test {

namespace reg = registry;

// Gives each add-in test a private folder and hive, and supplies the script recorder and registry
// shortcuts the tests share. TempDir draws random names until create_directory reports a new
// folder, so it never adopts an existing one. HiveTest sends registry calls to a file in that
// folder from SetUp until TearDown restores the variable, and the folder goes later with the
// fixture. The put and get helpers open and close a handle per call, so they leave none open.
TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("kelvo-addin-" + std::to_string(rd()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void HiveTest::SetUp() {
  // Copied into a string because the pointer from getenv may no longer be valid after the setenv
  // below.
  if (const char* old = std::getenv("KELVO_REGISTRY")) saved_env_ = old;
  ::setenv("KELVO_REGISTRY", hive_file().c_str(), 1);
}

void HiveTest::TearDown() {
  if (saved_env_) ::setenv("KELVO_REGISTRY", saved_env_->c_str(), 1);
  else ::unsetenv("KELVO_REGISTRY");
}

std::string HiveTest::hive_text() const {
  std::ifstream in(hive_file(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_recorder(const fs::path& path, const fs::path& record) {
  fs::create_directories(path.parent_path());
  {
    // The inner block closes the file before anyone runs the script; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream out(path);
    // The shell fills in $0 and $* at run time: /t/w called with a and b appends "/t/w|a b".
    // Arguments are joined by spaces, so their boundaries are not recorded.
    out << "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$*\" >> '" << record.string() << "'\n";
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::vector<std::string> read_lines(const fs::path& record) {
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> wait_for_lines(const fs::path& record, std::size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto lines = read_lines(record);
    // On a timeout the lines found so far are returned, so the caller has to check the count.
    if (lines.size() >= n || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

reg::Status put_text(reg::HKey root, const std::string& key, const std::string& name,
                     const std::string& text, std::uint32_t type) {
  reg::HKey k = 0;
  reg::Status st = reg::create_key(root, key, reg::key_all_access, &k);
  if (st != reg::status::success) return st;
  // The status is kept while the handle is closed, so a failed write does not leak it.
  st = reg::set_text(k, name, text, type);
  reg::close_key(k);
  return st;
}

reg::Status put_dword(reg::HKey root, const std::string& key, const std::string& name,
                      std::uint32_t number) {
  reg::HKey k = 0;
  reg::Status st = reg::create_key(root, key, reg::key_all_access, &k);
  if (st != reg::status::success) return st;
  st = reg::set_dword(k, name, number);
  reg::close_key(k);
  return st;
}

namespace {

std::optional<std::vector<std::uint8_t>> get_raw(reg::HKey root, const std::string& key,
                                                 const std::string& name, std::uint32_t want) {
  reg::HKey k = 0;
  if (reg::open_key(root, key, reg::key_read, &k) != reg::status::success) return std::nullopt;
  std::uint32_t type = 0, size = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  // Asks for type and size first, so a value of another kind is turned away before a buffer is
  // allocated.
  if (reg::query_value(k, name, &type, nullptr, &size) == reg::status::success && type == want) {
    std::vector<std::uint8_t> buffer(size);
    if (reg::query_value(k, name, &type, buffer.data(), &size) == reg::status::success)
      bytes = buffer;
  }
  reg::close_key(k);
  return bytes;
}

}  // namespace

std::optional<std::string> get_text(reg::HKey root, const std::string& key,
                                    const std::string& name) {
  auto bytes = get_raw(root, key, name, reg::reg_sz);
  // The empty check protects the end() - 1 below, which drops the terminating zero: 4 stored bytes
  // give 3 characters.
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end() - 1);
}

std::optional<std::uint32_t> get_dword(reg::HKey root, const std::string& key,
                                       const std::string& name) {
  auto bytes = get_raw(root, key, name, reg::reg_dword);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  // Each byte is widened before shifting, so the top one cannot run into the sign bit of an int.
  // The bytes 04 03 02 01 give 0x01020304.
  return std::uint32_t{(*bytes)[0]} | std::uint32_t{(*bytes)[1]} << 8 |
         std::uint32_t{(*bytes)[2]} << 16 | std::uint32_t{(*bytes)[3]} << 24;
}

bool key_exists(reg::HKey root, const std::string& key) {
  reg::HKey k = 0;
  // Any failure to open counts as absent, a corrupt hive included, so false alone does not prove
  // that the key is missing.
  if (reg::open_key(root, key, reg::key_read, &k) != reg::status::success) return false;
  reg::close_key(k);
  return true;
}

fs::path addin_module_path() { return KELVO_ADDIN_MODULE; }

}  // namespace kelvo::test
