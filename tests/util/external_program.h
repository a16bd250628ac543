// External programs some tests need (nginx, openssl, ...): found on PATH or in
// the system directories, and the skip of a test that cannot run without one.
#ifndef TESTS_UTIL_EXTERNAL_PROGRAM_H_
#define TESTS_UTIL_EXTERNAL_PROGRAM_H_

#include <gtest/gtest.h>

#include <string>

// Absolute path of the executable `name`: PATH first, then /usr/sbin and /sbin
// (where nginx lives, often off a user's PATH); "" when there is none.
std::string findExternalProgram(const std::string& name);

// True when TESSERA_REQUIRE_<NAME>=1 is set (NAME upper-cased): a missing
// program then fails the test instead of skipping it.
bool externalProgramRequired(const std::string& name);

// "" when the program is there, else the line a skip or failure prints.
std::string missingProgramMessage(const std::string& name, const std::string& package);

// Skips the running test with a clear line when `name` (Debian package
// `package`) is missing, or fails it when TESSERA_REQUIRE_<NAME>=1. Use in the
// body of a test, before anything else.
#define NEED_PROGRAM(name, package)                                    \
  do {                                                                 \
    const std::string missing_ = missingProgramMessage(name, package); \
    if (!missing_.empty()) {                                           \
      if (externalProgramRequired(name)) FAIL() << missing_;           \
      GTEST_SKIP() << missing_;                                        \
    }                                                                  \
  } while (0)

#endif  // TESTS_UTIL_EXTERNAL_PROGRAM_H_
