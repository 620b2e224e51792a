// Init strings and data-link files: parsing, the two encodings, errors that never show secrets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/data/connection.h"
#include "platform/data/session.h"
#include "platform/data/udl.h"
#include "tests/child_run.h"
#include "tests/platform/temp_folder.h"

namespace kelvo::test {
namespace {

using automation::ComError;
namespace hr = automation::hr;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The text searched for in error messages. Many table rows spell it out in their literals, so a
// change here must be made there too, or the checks that it is absent would pass without testing
// anything.
const char* const secret = "Sekr1tPw";

// The bytes of a UTF-16LE file: the mark, then each code unit low byte first.
std::string utf16le_file(const std::u16string& text) {
  // The result is raw bytes with many zeros among them, so it has to stay a std::string with its
  // length and must not pass through a const char*.
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    // For ü, code unit 00FC, this appends FC and then 00. A character outside the basic plane is
    // already two code units here and so becomes four bytes.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// Binary mode and stream buffer iterators hand over each byte as stored, including line ends,
// blanks and zeros.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written readable by its owner only, as a data-link file that holds a password must be, so
// that the tests of its contents get past the check of its mode.
void write_bytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the contents are complete when
  // the mode is set.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0600);
}

// ---- parse_init_string ----

struct ParseCase {
  // Used as the test name's suffix, which is why the names have underscores and no blanks.
  const char* name;
  std::string text;
  Pairs expected;
};

class ParseInitString : public testing::TestWithParam<ParseCase> {};

// The properties come out in KeyLess order, so the expected pairs are sorted the same way and a
// row may list them in whatever order reads best.
TEST_P(ParseInitString, GivesTheKeysAndValues) {
  data::InitProperties props = data::parse_init_string(GetParam().text);
  Pairs got(props.begin(), props.end());
  Pairs expected = GetParam().expected;
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return data::KeyLess{}(a.first, b.first); });
  // This comparison is exact, unlike a lookup, so the spelling of the keys counts. In the row
  // where Provider=A is followed by PROVIDER=B, the first spelling stays while the later value
  // wins.
  EXPECT_EQ(got, expected);
}

// Only the first equals sign splits a pair, so Data Source=host=db port=5432 keeps host=db
// port=5432 as its value. Inside quotes a doubled quote stands for one: "a""b;c" reads as a"b;c,
// and its semicolon does not end the value.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseInitString,
    testing::Values(
        ParseCase{"plain", "Provider=SQLite;Data Source=quiz.db", {{"Data Source", "quiz.db"}, {"Provider", "SQLite"}}},
        ParseCase{"blanks_and_trailing_semicolon",
                  "  Provider = SQLite ;\tData Source =  quiz.db  ;",
                  {{"Data Source", "quiz.db"}, {"Provider", "SQLite"}}},
        ParseCase{"double_quoted_semicolon", "Data Source=\"a;b.db\";Provider=SQLite",
                  {{"Data Source", "a;b.db"}, {"Provider", "SQLite"}}},
        ParseCase{"single_quoted_keeps_blanks", "Data Source=' x y ' ; Provider=SQLite",
                  {{"Data Source", " x y "}, {"Provider", "SQLite"}}},
        ParseCase{"quote_of_the_other_kind_inside", "Password=\"it's\";User='say \"hi\"'",
                  {{"Password", "it's"}, {"User", "say \"hi\""}}},
        ParseCase{"doubled_quote_inside_quotes", "Password=\"a\"\"b;c\";Provider=SQLite",
                  {{"Password", "a\"b;c"}, {"Provider", "SQLite"}}},
        ParseCase{"equals_inside_a_value", "Provider=PostgreSQL;Data Source=host=db port=5432 dbname=quiz",
                  {{"Data Source", "host=db port=5432 dbname=quiz"}, {"Provider", "PostgreSQL"}}},
        ParseCase{"empty_value", "Password=;Provider=SQLite", {{"Password", ""}, {"Provider", "SQLite"}}},
        ParseCase{"later_key_wins_whatever_its_case", "Provider=A;PROVIDER=B", {{"Provider", "B"}}},
        ParseCase{"empty_string", "", {}},
        ParseCase{"only_separators", " ; ;; ", {}},
        ParseCase{"non_ascii_value", "Data Source=Prüfung 日本.db", {{"Data Source", "Prüfung 日本.db"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InitProperties, KeysMatchWithoutRegardToCase) {
  data::InitProperties props = data::parse_init_string("data source=quiz.db;PROVIDER=SQLite");
  ASSERT_NE(props.find("Data Source"), props.end());
  EXPECT_EQ(props.find("DATA SOURCE")->second, "quiz.db");
  EXPECT_EQ(props.find("provider")->second, "SQLite");
  // A key matches as a whole: Data is only the start of Data Source and must not be found.
  EXPECT_EQ(props.find("Data"), props.end());
  EXPECT_EQ(props.size(), 2u);
}

// Texts that break the key=value form: a missing part, a quote left open, or words after a closing
// quote.
struct MalformedCase {
  const char* name;
  std::string text;  // each holds the secret, which the error must not repeat
};

class MalformedInitString : public testing::TestWithParam<MalformedCase> {};

// The description is shown to people and may be logged, so it may say what is wrong but must not
// quote the init string. The code must be the one for an invalid argument.
TEST_P(MalformedInitString, IsRefusedWithoutEchoingIt) {
  try {
    data::parse_init_string(GetParam().text);
    FAIL() << "accepted: " << GetParam().text;
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), hr::invalid_arg);
    EXPECT_EQ(e.description().find(secret), std::string::npos) << e.description();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedInitString,
    testing::Values(MalformedCase{"key_without_value", "Password=Sekr1tPw;Provider"},
                    MalformedCase{"value_without_key", "=Sekr1tPw;Provider=SQLite"},
                    MalformedCase{"bare_word_between", "Provider=SQLite;Sekr1tPw;Data Source=x"},
                    MalformedCase{"unterminated_double_quote", "Password=\"Sekr1tPw;Provider=SQLite"},
                    MalformedCase{"unterminated_single_quote", "Provider=SQLite;Password='Sekr1tPw"},
                    MalformedCase{"text_after_closing_quote", "Password=\"Sekr1t\"Pw;Provider=SQLite"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- read_udl_file ----

struct UdlCase {
  const char* name;
  std::string bytes;
  // The expected text is UTF-8 whatever the encoding of the file.
  std::string expected;
};

class ReadUdlFile : public testing::TestWithParam<UdlCase> {};

// The file goes through write_bytes, whose owner-only mode keeps the permission check out of these
// cases.
TEST_P(ReadUdlFile, FindsTheInitString) {
  ScratchFolder folder;
  write_bytes(folder.file("Kelvo.udl"), GetParam().bytes);
  EXPECT_EQ(data::read_udl_file(folder.file("Kelvo.udl")), GetParam().expected);
}

// The reader takes the first line that is not blank, a comment or the section line, and trims it.
// So of two init strings, a.db and b.db, only a.db is returned, and a missing section line or
// final newline does no harm.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadUdlFile,
    testing::Values(
        UdlCase{"utf16le_standard_form",
                utf16le_file(u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                             u"Provider=SQLite;Data Source=quiz.db\r\n"),
                "Provider=SQLite;Data Source=quiz.db"},
        UdlCase{"utf16le_non_ascii_and_surrogate_pair",
                utf16le_file(u"[oledb]\r\nProvider=SQLite;Data Source=Prüfung-日本-\U0001F600.db\r\n"),
                "Provider=SQLite;Data Source=Prüfung-日本-\U0001F600.db"},
        UdlCase{"utf16le_without_final_newline", utf16le_file(u"[oledb]\r\nProvider=SQLite;Data Source=q.db"),
                "Provider=SQLite;Data Source=q.db"},
        UdlCase{"utf8_without_mark", "[oledb]\n; comment\nProvider=SQLite;Data Source=quiz.db\n",
                "Provider=SQLite;Data Source=quiz.db"},
        UdlCase{"utf8_with_mark", "\xEF\xBB\xBF[oledb]\r\nProvider=SQLite;Data Source=Prüfung.db\r\n",
                "Provider=SQLite;Data Source=Prüfung.db"},
        UdlCase{"comments_blank_lines_and_indent",
                "\n[oledb]\n\n; one\n   ; two, indented\n\n   Provider=SQLite;Data Source=q.db   \n; after\n",
                "Provider=SQLite;Data Source=q.db"},
        UdlCase{"no_section_line", "Provider=SQLite;Data Source=q.db\n", "Provider=SQLite;Data Source=q.db"},
        UdlCase{"first_init_string_only", "[oledb]\nProvider=SQLite;Data Source=a.db\nProvider=SQLite;Data Source=b.db\n",
                "Provider=SQLite;Data Source=a.db"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadUdlCase {
  const char* name;
  // A C string ends at its first zero byte, so UTF-16 text does not fit here. The row with only
  // the mark, FF FE, has no zeros.
  const char* bytes;  // nullptr: the file does not exist
};

class UnusableUdlFile : public testing::TestWithParam<BadUdlCase> {};

// The path has a blank and a letter outside ASCII, and the error must repeat it unchanged for the
// user to find the file.
TEST_P(UnusableUdlFile, ErrorNamesTheFileButNotItsContents) {
  ScratchFolder folder;
  const std::string path = folder.file("Prüfung Kelvo.udl");
  // Only a null pointer leaves the file out. The empty string is not null and makes a file of no
  // bytes.
  if (GetParam().bytes) write_bytes(path, GetParam().bytes);
  try {
    data::read_udl_file(path);
    FAIL() << "no error";
  } catch (const ComError& e) {
    EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find(secret), std::string::npos) << e.description();
  }
}

// The row with only comments holds the secret in one of them, so an error that quoted the lines it
// skipped would be caught.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableUdlFile,
    testing::Values(BadUdlCase{"missing", nullptr}, BadUdlCase{"empty", ""},
                    BadUdlCase{"comments_only", "[oledb]\r\n; Password=Sekr1tPw was here\r\n\r\n"},
                    BadUdlCase{"utf16le_mark_only", "\xFF\xFE"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- files that are not a data-link file's few hundred bytes ----

struct OddFileCase {
  const char* name;
  // Makes the thing to read inside the folder, or names one elsewhere; returns its path.
  std::function<std::string(const ScratchFolder&)> make;
  // The exact kind of failure, so that a caller can tell a missing file from one that is too large
  // or not a regular file.
  automation::HRESULT code;
  const char* says;  // words the failure text holds
  // Makes the test framework print a failing row by its name, as the function member has no
  // readable form of its own.
  friend void PrintTo(const OddFileCase& c, std::ostream* out) { *out << c.name; }
};

class OddUdlFile : public testing::TestWithParam<OddFileCase> {};

// Each read runs in a child with a deadline: a read that waits or grows without end fails.
TEST_P(OddUdlFile, IsRefusedAtOnceWithItsKind) {
  ScratchFolder folder;
  const std::string path = GetParam().make(folder);
  // An exception cannot cross from the child to this process, so the outcome comes back as text:
  // the code in hex, a bar, then the description. A read that succeeds gives the bare word read,
  // which fails the comparison with the code below.
  std::optional<std::string> outcome = run_in_child([&] {
    try {
      data::read_udl_file(path);
      return std::string("read");
    } catch (const ComError& e) {
      return automation::hresult_hex(e.code()) + "|" + e.description();
    }
  });
  ASSERT_TRUE(outcome) << "the read did not end";
  const std::string code = automation::hresult_hex(GetParam().code) + "|";
  // The length of the expected prefix includes the bar, so a code that merely begins with the same
  // digits does not match.
  ASSERT_EQ(outcome->substr(0, code.size()), code) << *outcome;
  EXPECT_NE(outcome->find(path), std::string::npos) << *outcome;
  EXPECT_NE(outcome->find(GetParam().says), std::string::npos) << *outcome;
  EXPECT_EQ(outcome->find(secret), std::string::npos) << *outcome;
}

// A UTF-8 data-link file of exactly `size` bytes whose init string holds the secret.
std::string udl_of_size(std::size_t size) {
  // These first two lines come to 58 bytes. For a size of 65536 the padding below is 65477
  // semicolons and a newline, which gives 65536 in all. The size must be at least 59, since the
  // unsigned subtraction would otherwise wrap round to a huge count.
  std::string text = "[oledb]\nProvider=PostgreSQL;Data Source=password=" + std::string(secret) + "\n";
  // The padding is a line after the init string, so the reader, which stops at the first init
  // string, never returns it.
  text += std::string(size - text.size() - 1, ';') + "\n";
  return text;
}

// The devices and the pipe show why the kind of file has to be checked before reading: /dev/zero
// has no end, /dev/null would pass for an empty file, and opening a pipe for reading normally
// waits until a writer comes.
INSTANTIATE_TEST_SUITE_P(
    Table, OddUdlFile,
    testing::Values(
        OddFileCase{"endless_device", [](const ScratchFolder&) { return std::string("/dev/zero"); },
                    data::udl_error::not_regular_file, "not a regular file"},
        OddFileCase{"empty_device", [](const ScratchFolder&) { return std::string("/dev/null"); },
                    data::udl_error::not_regular_file, "not a regular file"},
        OddFileCase{"pipe_without_writer",
                    [](const ScratchFolder& f) {
                      const std::string path = f.file("Kelvo.udl");
                      // No process opens the pipe for writing, so a plain blocking open would hang
                      // until the child's deadline.
                      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
                      return path;
                    },
                    data::udl_error::not_regular_file, "not a regular file"},
        OddFileCase{"folder",
                    [](const ScratchFolder& f) {
                      std::filesystem::create_directory(f.file("Kelvo.udl"));
                      return f.file("Kelvo.udl");
                    },
                    data::udl_error::not_regular_file, "not a regular file"},
        OddFileCase{"one_byte_over_the_limit",
                    [](const ScratchFolder& f) {
                      // One byte more than the limit is refused, while UdlFileLimit reads the same
                      // text at exactly the limit. Together they fix the boundary.
                      write_bytes(f.file("Kelvo.udl"), udl_of_size(data::max_udl_file_bytes + 1));
                      return f.file("Kelvo.udl");
                    },
                    data::udl_error::file_too_large, "larger than 65536 bytes"},
        OddFileCase{"missing", [](const ScratchFolder& f) { return f.file("Kelvo.udl"); },
                    data::udl_error::file_not_found, "does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit itself is allowed. The result is the init string alone, without the semicolons that
// fill up the file.
TEST(UdlFileLimit, AFileOfExactlyTheLimitIsRead) {
  ScratchFolder folder;
  write_bytes(folder.file("Kelvo.udl"), udl_of_size(data::max_udl_file_bytes));
  EXPECT_EQ(data::read_udl_file(folder.file("Kelvo.udl")),
            "Provider=PostgreSQL;Data Source=password=" + std::string(secret));
}

// ---- quoting a value so that it reads back ----

class QuotedValue : public testing::TestWithParam<std::string> {};

// A second property follows the quoted value on purpose. A quote closed too late would swallow
// Provider, and one closed too early would split the value or make the text malformed.
TEST_P(QuotedValue, ReadsBackUnchangedAndEndsWhereItShould) {
  const std::string& value = GetParam();
  const std::string text = "File Name=" + data::quote_init_value(value) + ";Provider=SQLite";
  data::InitProperties props = data::parse_init_string(text);
  EXPECT_EQ(props["File Name"], value) << text;
  EXPECT_EQ(props["Provider"], "SQLite") << text;
  EXPECT_EQ(props.size(), 2u) << text;
}

// The values cover what could break the reading back: separators, either kind of quote or both,
// blanks at the ends that an unquoted value would lose, and the empty value.
INSTANTIATE_TEST_SUITE_P(
    Table, QuotedValue,
    testing::Values("/srv/quiz/Kelvo.udl", "/srv/a;b/Kelvo.udl", "/srv/say \"hi\"/Kelvo.udl",
                    "/srv/it's/Kelvo.udl", "/srv/both ' and \"/Kelvo.udl", "/srv/a=b/x=;y/Kelvo.udl",
                    "/srv/with blanks/Kelvo.udl", "  leading blanks", "trailing blanks  ", "\tboth\t",
                    "", " ", ";", "\"", "'", "\"\"", "''", "\"';\"'", "Prüfung 日本;x.udl"));

// Quotes are added only where the value needs them, and of the kind the value does not contain.
// With both kinds inside, double quotes go outside and the inner ones are doubled: it's "x"
// becomes "it's ""x""". An equals sign needs none, because only the first one in a pair splits it.
TEST(QuoteInitValue, NeedlessQuotesAreLeftOut) {
  EXPECT_EQ(data::quote_init_value("/srv/quiz/Kelvo.udl"), "/srv/quiz/Kelvo.udl");
  EXPECT_EQ(data::quote_init_value("a=b"), "a=b");
  EXPECT_EQ(data::quote_init_value("a;b"), "\"a;b\"");
  EXPECT_EQ(data::quote_init_value("say \"hi\""), "'say \"hi\"'");
  EXPECT_EQ(data::quote_init_value("it's \"x\""), "\"it's \"\"x\"\"\"");
}

// The file keeps the init string on one line and the reader takes a single line, so a break inside
// a quoted value would cut it short when read back. Both line feed and carriage return are
// refused.
TEST(WriteUdlFileTo, ALineBreakInTheInitStringIsRefused) {
  ScratchFolder scratch;
  const std::string path = scratch.file("Kelvo.udl");
  for (const char* init : {"Provider=SQLite;Data Source=\"a\nb.db\"", "Provider=SQLite;Data Source=\"a\rb.db\""}) {
    try {
      data::write_udl_file(path, init);
      FAIL() << "written: " << init;
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), hr::invalid_arg);
    }
    // The refusal comes without a file being left at the path, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// ---- write_udl_file ----

struct WriteCase {
  const char* name;
  // A folder name outside ASCII shows that the path works as well as the contents.
  const char* folder;  // below the scratch folder; created first
  std::string init_string;
};

class WriteUdlFile : public testing::TestWithParam<WriteCase> {};

// Checks the bytes on disk and then reads the file back through read_udl_file, so a mistake shared
// by writer and reader would still show in the first part.
TEST_P(WriteUdlFile, WritesTheStandardFormThatReadsBack) {
  ScratchFolder scratch;
  const std::string dir = scratch.file(GetParam().folder);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/Kelvo.udl";
  // An existing file has to be replaced as a whole. Leftover bytes of it would upset the checks of
  // the head, the ending or the text read back.
  std::ofstream(path) << "old contents that must go";

  data::write_udl_file(path, GetParam().init_string);

  const std::string bytes = read_bytes(path);
  const std::string head = utf16le_file(u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n");
  // Stops the test for a short file, since the subtraction of 4 further down needs at least four
  // bytes.
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(bytes.size() % 2, 0u);
  // The ending is a carriage return and a line feed as two-byte units, 0D 00 0A 00. The length 4
  // is passed because the literal contains zeros, at the first of which a plain conversion would
  // stop.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
  EXPECT_EQ(data::read_udl_file(path), GetParam().init_string);
  // Nothing may be left beside the file under this name once the write is done.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteUdlFile,
    testing::Values(WriteCase{"ascii", "plain", "Provider=SQLite;Data Source=quiz.db"},
                    WriteCase{"non_ascii_path_and_value", "Prüfungen 日本",
                              "Provider=SQLite;Data Source=Übung-\U0001F600.db"},
                    WriteCase{"quoted_value", "quoted", "Provider=SQLite;Data Source=\"a;b.db\""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a password in a data-link file that others may read ----

struct ExposureCase {
  const char* name;
  std::string init_string;  // "{pw}" stands for the secret
  // The permission bits the file gets. What decides is whether the group or others may read,
  // together with whether the init string holds a password.
  mode_t mode;
  bool refused;
};

class PasswordExposure : public testing::TestWithParam<ExposureCase> {};

TEST_P(PasswordExposure, IsRefusedNamingTheFileAndTheChmodOnlyWhenAPasswordIsReadable) {
  ScratchFolder scratch;
  const std::string path = scratch.file("Kelvo.udl");
  std::string init = GetParam().init_string;
  // The placeholder is four characters long and the first one is replaced. Rows without it keep
  // their text and test a file with no secret.
  if (auto at = init.find("{pw}"); at != std::string::npos) init.replace(at, 4, secret);
  std::u16string text = u"[oledb]\r\n";
  // The step through unsigned char keeps a byte above 7F from being widened as a negative number.
  // Each byte becomes one code unit, which is right for ASCII, and the rows hold nothing else.
  for (char c : init) text += static_cast<char16_t>(static_cast<unsigned char>(c));
  // Written directly and not with write_bytes, because the mode is what this test varies. The
  // chmod that follows sets it exactly, whatever the umask.
  std::ofstream(path, std::ios::binary) << utf16le_file(text);
  ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);
  if (!GetParam().refused) {
    EXPECT_EQ(data::read_udl_file(path), init);
    return;
  }
  try {
    data::read_udl_file(path);
    FAIL() << "read";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), data::udl_error::password_exposed);
    // The message holds the complete command, with the path in quotes, so that the user can copy
    // it to put the file right.
    EXPECT_NE(e.description().find("chmod 600 '" + path + "'"), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find(secret), std::string::npos) << e.description();
  }
  // The same refusal reaches a connection that names the file.
  data::Connection conn;
  // Open must both throw and keep the message in Errors, where code that looks there after a
  // failed open will find the same advice.
  EXPECT_THROW(conn.Open("File Name=" + path), ComError);
  ASSERT_FALSE(conn.Errors().empty());
  EXPECT_NE(conn.Errors().front().find("chmod 600"), std::string::npos) << conn.Errors().front();
}

// The read bits decide: 0640 and 0604 are refused, while 0622 lets others write but not read and
// is accepted. A password counts in any letter case, inside a URI, as sslpassword or as a property
// of its own, but not as a mere word in a file name, as in password.db.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordExposure,
    testing::Values(
        ExposureCase{"readable_by_all", "Provider=PostgreSQL;Data Source=\"host=db user=k password={pw}\"", 0644, true},
        ExposureCase{"readable_by_the_group", "Provider=PostgreSQL;Data Source=\"host=db password={pw}\"", 0640, true},
        ExposureCase{"readable_by_others_only", "Provider=PostgreSQL;Data Source=\"PASSWORD={pw}\"", 0604, true},
        ExposureCase{"uri_with_a_password", "Provider=PostgreSQL;Data Source=postgresql://k:{pw}@db/quiz", 0644, true},
        ExposureCase{"ssl_key_password", "Provider=PostgreSQL;Data Source=\"host=db sslpassword={pw}\"", 0644, true},
        ExposureCase{"password_property", "Provider=SQLite;Data Source=quiz.db;Password={pw}", 0644, true},
        ExposureCase{"owner_only", "Provider=PostgreSQL;Data Source=\"host=db password={pw}\"", 0600, false},
        ExposureCase{"others_may_write_but_not_read", "Provider=PostgreSQL;Data Source=\"password={pw}\"", 0622, false},
        ExposureCase{"no_password", "Provider=PostgreSQL;Data Source=\"host=db user=k dbname=quiz\"", 0644, false},
        ExposureCase{"uri_without_a_password", "Provider=PostgreSQL;Data Source=postgresql://k@db:5432/quiz", 0644, false},
        ExposureCase{"sqlite_file_named_password", "Provider=SQLite;Data Source=password.db", 0644, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The umask is set to 0 so that it cannot narrow a mode and make the check pass by luck. The first
// write leaves a file that others may read, and the second puts a password in its place.
TEST(WriteUdlFileTo, APasswordIsWrittenOwnerOnlyWhateverTheUmaskAndTheOldFile) {
  ScratchFolder scratch;
  const std::string path = scratch.file("Kelvo.udl");
  const mode_t old_umask = ::umask(0);
  data::write_udl_file(path, "Provider=SQLite;Data Source=quiz.db");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // 0044 picks out the read bits of the group and of others. At least one must be set, or the next
  // write would not have to take anything away.
  EXPECT_NE(info.st_mode & 0044, 0u) << "a file without a password keeps the usual mode";
  data::write_udl_file(path, std::string("Provider=PostgreSQL;Data Source=\"host=db password=") + secret + "\"");
  ::umask(old_umask);
  // Asked for again after the second write, as the first answer describes the older file. The mask
  // 0777 drops the bits for the file's type before the comparison.
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The password does reach the file, and the mode given to it satisfies the reader's own check.
  EXPECT_NE(data::read_udl_file(path).find(secret), std::string::npos);
}

// The folder named absent is never made, and the writer must not make it either but raise an
// error. That error names the path and leaves out the init string it was asked to write.
TEST(WriteUdlFileTo, MissingFolderRaisesNamingTheFile) {
  ScratchFolder scratch;
  const std::string path = scratch.file("absent/Kelvo.udl");
  try {
    data::write_udl_file(path, std::string("Provider=PostgreSQL;Data Source=password=") + secret);
    FAIL() << "no error";
  } catch (const ComError& e) {
    EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
    EXPECT_EQ(e.description().find(secret), std::string::npos) << e.description();
  }
}

// The root keeps its slash, so /Kelvo.udl gives / and not an empty string. The empty string is the
// answer for a bare file name, which has no folder part.
TEST(ParentFolder, OfEachKindOfPath) {
  EXPECT_EQ(data::parent_folder("/srv/quiz/Kelvo.udl"), "/srv/quiz");
  EXPECT_EQ(data::parent_folder("/Kelvo.udl"), "/");
  EXPECT_EQ(data::parent_folder("Kelvo.udl"), "");
  EXPECT_EQ(data::parent_folder("rel/Kelvo.udl"), "rel");
}

// ---- secrets in connection failures ----

struct SecretCase {
  const char* name;
  // Null when the connection string itself holds the secret and no file is needed.
  const char* udl_bytes;           // written to Kelvo.udl when set
  std::string connection_string;   // "@" stands for "File Name=<the udl file>"
};

class SecretNeverEchoed : public testing::TestWithParam<SecretCase> {};

// Follows a failure through the whole of Open, whether it comes from parsing, choosing the
// provider or connecting. Neither the exception nor the connection's own list of errors may hold
// the secret.
TEST_P(SecretNeverEchoed, NeitherInTheErrorNorInErrors) {
  ScratchFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  // The owner-only mode set by write_bytes lets the read get past the permission check, so that
  // each row reaches the failure it is named for.
  if (GetParam().udl_bytes) write_bytes(udl, GetParam().udl_bytes);
  std::string cs = GetParam().connection_string;
  // The path is known only once the folder exists, so it is filled in here. The sign is replaced
  // only when it is the whole string.
  if (cs == "@") cs = "File Name=" + udl;

  data::Connection conn;
  try {
    conn.Open(cs);
    FAIL() << "opened";
  } catch (const ComError& e) {
    EXPECT_EQ(e.description().find(secret), std::string::npos) << e.description();
  }
  EXPECT_FALSE(conn.IsOpen());
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(conn.Errors().empty());
  for (const auto& error : conn.Errors()) EXPECT_EQ(error.find(secret), std::string::npos) << error;
}

// In the first row the secret stands before the open quote, so it has been parsed when the error
// is raised. In the last, port 1 on the local machine is expected to have no server, and
// connect_timeout=2 bounds the wait if no answer comes.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretNeverEchoed,
    testing::Values(
        SecretCase{"direct_malformed", nullptr, "Provider=SQLite;Password=Sekr1tPw;Data Source=\"x"},
        SecretCase{"direct_unknown_provider", nullptr, "Provider=Nonesuch;Password=Sekr1tPw"},
        SecretCase{"direct_no_provider", nullptr, "Data Source=x;Password=Sekr1tPw"},
        SecretCase{"direct_missing_database", nullptr, "Provider=SQLite;Data Source=/nonexistent/q.db;Password=Sekr1tPw"},
        SecretCase{"udl_malformed", "[oledb]\nProvider=SQLite;Password='Sekr1tPw\n", "@"},
        SecretCase{"udl_unknown_provider", "[oledb]\nProvider=Nonesuch;Password=Sekr1tPw\n", "@"},
        SecretCase{"udl_unreachable_server",
                   "[oledb]\nProvider=PostgreSQL;Data Source=host=127.0.0.1 port=1 dbname=x user=u "
                   "password=Sekr1tPw connect_timeout=2\n",
                   "@"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::test
