// The test wizard's path, derived from the question wizard's.
#pragma once

#include <string>

namespace kelvo::addin {

// Replaces every "pages", "kelvoquestionwizard.wiz", "kelvoquestionwizard.exe" tail (found
// without regard to letter case, each separator "/" or "\") by "Webs", "kelvotestwizard.wiz",
// "kelvotestwizard.exe" with the same separators. The rest of the path is kept exactly as
// stored, since file names are case-sensitive here; a path without the tail is returned
// unchanged.
std::string test_wizard_path(const std::string& question_wizard_path);

}  // namespace kelvo::addin
