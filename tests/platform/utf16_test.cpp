// UTF-8 <-> UTF-16 conversion (the texts automation callers exchange as BSTRs) and the path
// text helpers.
#include <gtest/gtest.h>

#include "platform/system/path_text.h"
#include "platform/system/utf16.h"

namespace kelvo::system {
namespace {

// Puts tables of paired UTF-8 and UTF-16 texts through two converters that treat bad input
// differently. Going to UTF-16, malformed bytes still give a text, with U+FFFD marks in it; going
// to UTF-8, a lone surrogate gives no value at all. One row type serves both the round-trip table
// and the one-way table. The path checks work on literal strings, with expectations that differ
// between Windows and POSIX.
struct Pair {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf16, WellFormedTextRoundTrips) {
  // The NUL row passes explicit lengths, since a bare literal would end at the first NUL and test
  // only "a".
  const Pair cases[] = {
      {"empty", "", u""},
      {"ASCII", "Unit 1", u"Unit 1"},
      {"two-byte", "\xC3\xBC" "bung", u"\u00FCbung"},
      {"three-byte", "\xE2\x98\x83", u"\u2603"},
      {"outside the BMP: a surrogate pair", "\xF0\x9D\x84\x9E", u"\U0001D11E"},
      {"the highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.name;
  }
}

// Each bad byte gets its own mark: the cut E2 98 gives two, and F4 90 80 80 gives four.
TEST(Utf16, MalformedUtf8BecomesReplacementCharacters) {
  const Pair cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"cut sequence at the end", "a\xE2\x98", u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.name;
}

TEST(Utf16, LoneSurrogatesHaveNoUtf8Form) {
  const std::u16string cases[] = {
      std::u16string(1, char16_t(0xD800)),
      u"a" + std::u16string(1, char16_t(0xDC00)),
      std::u16string(1, char16_t(0xD834)) + u"x",
      std::u16string(2, char16_t(0xD834)),
  };
  for (const auto& c : cases) EXPECT_FALSE(utf8_from_utf16(c).has_value());
}

TEST(PathText, AbsolutePathsAndFolders) {
  EXPECT_TRUE(is_absolute_path("/srv/quiz/quiz.db"));
  EXPECT_FALSE(is_absolute_path("quiz.db"));
  EXPECT_FALSE(is_absolute_path(""));
  EXPECT_EQ(parent_folder("/srv/quiz/Kelvo.udl"), "/srv/quiz");
  // The root keeps its slash; stripping it would give "", the answer for a name without a folder.
  EXPECT_EQ(parent_folder("/Kelvo.udl"), "/");
  EXPECT_EQ(parent_folder("Kelvo.udl"), "");
#ifdef _WIN32
  EXPECT_TRUE(is_absolute_path("C:\\quiz\\quiz.db"));
  EXPECT_TRUE(is_absolute_path("\\\\server\\share\\quiz.db"));
  EXPECT_EQ(parent_folder("C:\\quiz\\Kelvo.udl"), "C:\\quiz");
  EXPECT_EQ(parent_folder("C:\\Kelvo.udl"), "C:\\");
#else
  // A backslash is an ordinary character in a POSIX file name.
  EXPECT_FALSE(is_absolute_path("C:\\quiz\\quiz.db"));
  EXPECT_EQ(parent_folder("a\\b"), "");
#endif
}

}  // namespace
}  // namespace kelvo::system
