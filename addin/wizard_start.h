// What a click on any of the six menu commands does: start the test or the question wizard
// with the command's verb.
#pragma once

#include <string>

namespace kelvo::addin {

enum class Wizard { Test, Question };

// Reads the question wizard's path from the registry (anew on every call), derives the
// test wizard's path from it when asked, and starts the program with the verb as its one
// argument, without waiting. Raises ComError when the program cannot be started.
void start_wizard(Wizard wizard, const std::string& verb);

}  // namespace kelvo::addin
