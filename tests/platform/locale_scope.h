// Runs a test under a C locale of the host (a decimal comma, a Turkish dotted i), as a host
// process that calls setlocale would, and puts "C" back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <initializer_list>
#include <string>

namespace kelvo::test {

class LocaleScope {
 public:
  // Tries each name in turn; ok() is false when the machine has none of them.
  LocaleScope(std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (std::setlocale(LC_ALL, name)) {
        name_ = name;
        return;
      }
  }
  ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool ok() const { return !name_.empty(); }

 private:
  std::string name_;
};

inline LocaleScope german_locale() { return LocaleScope{"de_DE.UTF-8", "de_DE.utf8", "de_DE"}; }
inline LocaleScope turkish_locale() { return LocaleScope{"tr_TR.UTF-8", "tr_TR.utf8", "tr_TR"}; }

}  // namespace kelvo::test

// Skips the current test, with the reason, when the locale could not be set.
#define KELVO_SKIP_WITHOUT(scope, what)                                                            \
  if (!(scope).ok())                                                                               \
  GTEST_SKIP() << "No " what " locale on this machine (scripts/setup.sh generates de_DE.UTF-8 and " \
                  "tr_TR.UTF-8 with localedef)"
