// The Windows test host's command line: options, actions in order, and what it refuses.
#include "support.h"
#include "tests/windows/host/host_script.h"

namespace kelvo::test {
namespace {

using test_host::Action;
using test_host::ActionKind;
using test_host::parse_script;

// parse_script turns a list of words into a script: words starting with "--" set options, the
// others become actions in the order given, and a repeated action is kept as often as it appears.
// A word it cannot accept refuses the whole list, giving no script and an error text. The tests
// also fix its limits on the number of actions and the length of texts.
TEST(HostScriptTest, OptionsAndActionsAreReadInOrder) {
  std::string error;
  auto script = parse_script({"--no-application", "--leftover=&Corvane", "--late-bound", "connect", "tree",
                              "click=&Corvane/&New/&Test", "click=&Corvane/&New/&Test", "disconnect",
                              "release"},
                             &error);
  ASSERT_TRUE(script) << error;
  EXPECT_FALSE(script->provide_application);
  EXPECT_EQ(script->leftover_menu, "&Corvane");
  EXPECT_TRUE(script->late_bound);
  const std::vector<Action> expected = {{ActionKind::Connect, ""},
                                        {ActionKind::Tree, ""},
                                        {ActionKind::Click, "&Corvane/&New/&Test"},
                                        {ActionKind::Click, "&Corvane/&New/&Test"},
                                        {ActionKind::Disconnect, ""},
                                        {ActionKind::Release, ""}};
  EXPECT_EQ(script->actions, expected);

  // An empty command line is a valid script, and its option fields show the defaults.
  auto plain = parse_script({}, &error);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->provide_application);
  EXPECT_TRUE(plain->leftover_menu.empty());
  EXPECT_FALSE(plain->late_bound);
}

TEST(HostScriptTest, MalformedOrUnboundedArgumentsAreRefused) {
  // One bad word is enough, even after a good one such as "connect". A click path may have no
  // empty part, whether in the middle, at the start or at the end, and a text of 257 characters is
  // too long.
  const std::vector<std::vector<std::string>> refused = {
      {"--verbose"},
      {"--leftover="},
      {"--leftover=" + std::string(257, 'x')},
      {"connect", "jump"},
      {"click="},
      {"click=&Corvane//&Test"},
      {"click=/&Corvane"},
      {"click=&Corvane/"},
      {"click=" + std::string(257, 'x')},
      std::vector<std::string>(65, "tree"),
  };
  for (const auto& arguments : refused) {
    std::string error;
    EXPECT_EQ(parse_script(arguments, &error), std::nullopt) << arguments.front();
    EXPECT_FALSE(error.empty()) << arguments.front();
  }
  // 64 actions are the most that is accepted, as 65 are refused above. The error pointer may be
  // null here because the script is good.
  EXPECT_TRUE(parse_script(std::vector<std::string>(64, "tree"), nullptr));
}

}  // namespace
}  // namespace kelvo::test
