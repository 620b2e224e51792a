// The progress line of the long commands: quiet for a short job, then rewritten in place a few
// times a second, each finished line ended once; and the grouped numbers it shows.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/kelvo/progress_line.h"

namespace kelvo::tools {
namespace {

TEST(ProgressLine, QuietForAMomentThenRewrittenInPlaceAFewTimesASecond) {
  struct Step {
    int at_ms;  // since the job began
    const char* text;
    bool finished;
    const char* printed;
  };
  const Step steps[] = {
      {100, "Copying Tests: 1 of 9 rows", false, ""},  // a job this short stays quiet
      {900, "Copying Tests: 9 of 9 rows", true, ""},   // and its end prints nothing
      {1000, "Copying Users: 1,000 of 5,000 rows", false, "\rCopying Users: 1,000 of 5,000 rows"},
      {1100, "Copying Users: 2,000 of 5,000 rows", false, ""},  // within a quarter second
      {1300, "Copying Users: 3,000 of 5,000 rows", false, "\rCopying Users: 3,000 of 5,000 rows"},
      {1350, "Copying Users: 5,000 of 5,000 rows", true, "\rCopying Users: 5,000 of 5,000 rows\n"},
      {1400, "Copying Answers: 10 of 900 rows", false, ""},  // a new line waits its turn too
      {1700, "Copying Answers: 100 of 900 rows", false, "\rCopying Answers: 100 of 900 rows"},
      {2000, "Copying Answers: 9 of 900", false, "\rCopying Answers: 9 of 900       "},  // a shorter text covers the longer
      {2100, "Copying Answers: 900 of 900 rows", true, "\rCopying Answers: 900 of 900 rows\n"},
  };
  std::ostringstream out;
  const auto start = ProgressLine::Clock::now();
  ProgressLine line(out, start);
  for (const Step& s : steps) {
    const std::size_t before = out.str().size();
    line.update(s.text, s.finished, start + std::chrono::milliseconds(s.at_ms));
    EXPECT_EQ(out.str().substr(before), s.printed) << "at " << s.at_ms << " ms";
  }
}

TEST(ProgressLine, GroupsDigitsInThrees) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {876770, "876,770"}, {1000000, "1,000,000"}, {-1234, "-1,234"}, {-123, "-123"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(grouped(n), text) << n;
}

}  // namespace
}  // namespace kelvo::tools
