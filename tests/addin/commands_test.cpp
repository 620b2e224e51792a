// The six menu commands clicked in the editor: which program each starts with which verb,
// the test wizard's path derived from the stored one, and the clicks that must fail.
#include "addin_support.h"
#include "platform/process/process.h"

namespace kelvo::test {
namespace {

namespace reg = registry;
using host::EditorHost;

// Each test places recorder programs in a temporary directory, stores a path in the registry value
// QuestionInstallPath and clicks menu buttons in a running editor. A started recorder adds one
// line to a shared record file, its own path and its verb joined by "|", so the file shows which
// program ran and how. Programs are started without being awaited, so the tests wait until the
// expected number of lines is there before they compare. The record is never emptied within a
// test, which makes the line count cumulative.
class CommandsTest : public AddinTest {
 protected:
  void SetUp() override {
    // The base fixture goes first: start() loads the add-ins that are registered in the hive at
    // that moment.
    AddinTest::SetUp();
    editor_ = std::make_unique<EditorHost>();
    editor_->start();
  }
  void TearDown() override {
    // The editor ends before the base fixture is taken down, the reverse of SetUp, so it never
    // runs without the state it was started on.
    editor_.reset();
    AddinTest::TearDown();
  }
  fs::path record() const { return dir_.path() / "record.txt"; }
  // A recorder at dir/relative (which may hold "\" as an ordinary character).
  std::string recorder(const std::string& relative) {
    fs::path p = dir_.path() / relative;
    write_recorder(p, record());
    return p.string();
  }
  void store_path(const std::string& path, std::uint32_t type = reg::reg_sz) {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(put_text(reg::hkey_local_machine, "Software\\Kelvo", "QuestionInstallPath", path, type), 0);
  }
  // The result is an HRESULT, 0 for success and negative for failure. The failure text goes to
  // description_, which the tests print when a click that should work does not.
  automation::HRESULT click(const std::string& path) { return editor_->click(path, &description_); }

  std::unique_ptr<EditorHost> editor_;
  std::string description_;
};

TEST_F(CommandsTest, EachButtonStartsItsWizardWithItsVerb) {
  const std::string question = recorder("Site/Pages/KelvoQuestionWizard.wiz/KelvoQuestionWizard.exe");
  const std::string test = recorder("Site/Webs/kelvotestwizard.wiz/kelvotestwizard.exe");
  // Only the question wizard's path is stored. The test wizard must be found by replacing the
  // tail: "Site/Pages/KelvoQuestionWizard.wiz/KelvoQuestionWizard.exe" becomes
  // "Site/Webs/kelvotestwizard.wiz/kelvotestwizard.exe", with everything up to "Site/" kept.
  store_path(question);
  struct Case {
    const char* button;
    std::string program, verb;
  } cases[] = {
      {"&Corvane/&New/&Test", test, "new"},
      {"&Corvane/&New/&Question", question, "new"},
      {"&Corvane/&Edit/&Test", test, "edit"},
      {"&Corvane/&Edit/&Question", question, "edit"},
      {"&Corvane/&Delete/&Test", test, "delete"},
      {"&Corvane/&Delete/&Question", question, "delete"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_EQ(click(c.button), 0) << description_;
    // Waiting for line n before the next click keeps the lines in click order, so the last line
    // belongs to this click. On the third pass, for example, three lines must be there.
    auto lines = wait_for_lines(record(), ++n);
    ASSERT_EQ(lines.size(), n);
    EXPECT_EQ(lines.back(), c.program + "|" + c.verb);
  }
}

// The tail is recognised in any case and with either separator. What stands before it is kept as
// stored ("SITE" stays in capitals), each separator keeps its kind and place, and only the
// replaced names take their fixed spelling.
TEST_F(CommandsTest, TestWizardPathIsDerivedWhateverTheCaseAndSeparators) {
  struct Case {
    std::string stored, derived;
  } cases[] = {
      {"SITE/PAGES/KELVOQUESTIONWIZARD.WIZ/KELVOQUESTIONWIZARD.EXE",
       "SITE/Webs/kelvotestwizard.wiz/kelvotestwizard.exe"},
      // "\" is an ordinary character in a Linux file name, so these are single files.
      {"Site/Pages\\KelvoQuestionWizard.wiz\\KelvoQuestionWizard.exe",
       "Site/Webs\\kelvotestwizard.wiz\\kelvotestwizard.exe"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store_path((dir_.path() / c.stored).string());
    // A program is created at the derived path only, none at the stored one, so a successful click
    // proves that the derivation took place.
    const std::string test = recorder(c.derived);
    ASSERT_EQ(click("&New/&Test"), 0) << description_;
    auto lines = wait_for_lines(record(), ++n);
    ASSERT_EQ(lines.size(), n);
    EXPECT_EQ(lines.back(), test + "|new");
  }
}

// A stored path that does not end in the question wizard's tail has nothing to replace, so the
// test button and the question button start the very same program.
TEST_F(CommandsTest, WithoutTheTailTestCommandsStartTheStoredPath) {
  const std::string program = recorder("Other/Wizard.EXE");
  store_path(program);
  ASSERT_EQ(click("&Edit/&Test"), 0) << description_;
  ASSERT_EQ(click("&Edit/&Question"), 0) << description_;
  auto lines = wait_for_lines(record(), 2);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{program + "|edit", program + "|edit"}));
}

TEST_F(CommandsTest, TwoClicksStartTwoProgramsWithWindowStyleOne) {
  const std::string program = recorder("w/KelvoQuestionWizard.exe");
  store_path(program);
  std::vector<process::StartRecord> starts;
  process::set_start_observer([&](const process::StartRecord& r) { starts.push_back(r); });
  // The clicks are checked with EXPECT, not ASSERT, so that a failure still reaches the line that
  // removes the observer.
  EXPECT_EQ(click("&New/&Question"), 0);
  EXPECT_EQ(click("&New/&Question"), 0);
  // The observer refers to the local vector and must be gone before the test returns.
  process::set_start_observer({});
  EXPECT_EQ(wait_for_lines(record(), 2).size(), 2u);
  ASSERT_EQ(starts.size(), 2u);
  // Different process ids show that the second click started a program of its own instead of
  // reusing the first.
  EXPECT_NE(starts[0].process_id, starts[1].process_id);
  EXPECT_EQ(starts[0].window_style, 1);
}

TEST_F(CommandsTest, ChangedPathTakesEffectAtTheNextClick) {
  const std::string first = recorder("a/wizard");
  const std::string second = recorder("b/wizard");
  store_path(first);
  ASSERT_EQ(click("&Delete/&Question"), 0);
  // The first program must have written its line before the second is started; otherwise lines[1]
  // could belong to either click.
  ASSERT_EQ(wait_for_lines(record(), 1).size(), 1u);
  store_path(second);
  ASSERT_EQ(click("&Delete/&Question"), 0);
  auto lines = wait_for_lines(record(), 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], second + "|delete");
}

// A click whose program cannot be started fails back to the editor and starts nothing;
// a good click afterwards shows that nothing else ran.
TEST_F(CommandsTest, ClicksFailWithoutAProgramToStart) {
  // This program exists and could run, so the "expandable text" case can fail only because of the
  // value's type, not because of a missing file.
  const std::string program = recorder("real/wizard");
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::uint32_t type;
  } cases[] = {
      {"no value", std::nullopt, reg::reg_sz},
      {"expandable text", program, reg::reg_expand_sz},
      {"names no program", (dir_.path() / "missing/wizard").string(), reg::reg_sz},
      {"empty text", std::string(), reg::reg_sz},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg::HKey key = 0;
    // The value of the case before is removed first, or "no value" would not hold. If the key
    // cannot be opened, there is nothing to delete.
    if (reg::open_key(reg::hkey_local_machine, "Software\\Kelvo", reg::key_all_access, &key) == 0) {
      reg::delete_value(key, "QuestionInstallPath");
      reg::close_key(key);
    }
    if (c.value) store_path(*c.value, c.type);
    for (const char* button : button_paths) {
      EXPECT_LT(click(button), 0) << button;
      EXPECT_FALSE(description_.empty());
    }
  }
  store_path(program);
  ASSERT_EQ(click("&New/&Question"), 0);
  auto lines = wait_for_lines(record(), 1);
  EXPECT_EQ(lines, std::vector<std::string>{program + "|new"});
}

}  // namespace
}  // namespace kelvo::test
