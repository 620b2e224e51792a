// The test wizard's path, derived from the question wizard's without regard to case and
// with either separator, the rest of the path kept as stored.
#include "addin/wizard_path.h"
#include "support.h"

namespace kelvo::test {
namespace {

TEST(WizardPathTest, TailIsReplacedAndTheRestKeptAsStored) {
  struct Case {
    std::string stored, expected;
  } cases[] = {
      {"/srv/Site/pages/kelvoquestionwizard.wiz/kelvoquestionwizard.exe",
       "/srv/Site/Webs/kelvotestwizard.wiz/kelvotestwizard.exe"},
      {"/SRV/SITE/PAGES/KELVOQUESTIONWIZARD.WIZ/KELVOQUESTIONWIZARD.EXE",
       "/SRV/SITE/Webs/kelvotestwizard.wiz/kelvotestwizard.exe"},
      {"C:\\Program Files\\Kelvo\\Pages\\KelvoQuestionWizard.wiz\\KelvoQuestionWizard.exe",
       "C:\\Program Files\\Kelvo\\Webs\\kelvotestwizard.wiz\\kelvotestwizard.exe"},
      // Each separator is kept as it stood.
      {"/a/Pages\\KelvoQuestionWizard.wiz/KelvoQuestionWizard.exe",
       "/a/Webs\\kelvotestwizard.wiz/kelvotestwizard.exe"},
      // No tail: unchanged, not even lower-cased.
      {"/Opt/Other/Wizard.EXE", "/Opt/Other/Wizard.EXE"},
      {"/a/Pages/KelvoQuestionWizard.exe", "/a/Pages/KelvoQuestionWizard.exe"},
      {"/a/Pages/KelvoQuestionWizard.wiz//KelvoQuestionWizard.exe",
       "/a/Pages/KelvoQuestionWizard.wiz//KelvoQuestionWizard.exe"},
      {"", ""},
      // Every occurrence is replaced.
      {"pages/kelvoquestionwizard.wiz/kelvoquestionwizard.exe;"
       "PAGES\\KELVOQUESTIONWIZARD.WIZ\\KELVOQUESTIONWIZARD.EXE",
       "Webs/kelvotestwizard.wiz/kelvotestwizard.exe;Webs\\kelvotestwizard.wiz\\kelvotestwizard.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(addin::test_wizard_path(c.stored), c.expected) << c.stored;
}

}  // namespace
}  // namespace kelvo::test
