/*
 * Looks up executables that tests depend on and words the message for a missing one, which an
 * environment variable turns from a skip into a failure.
 */
#include "util/external_program.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

std::string findExternalProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    // Empty and relative entries are passed over, so a result is always absolute. An unset PATH
    // leaves ":/usr/sbin:/sbin", whose empty first entry is dropped here.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// For "nginx" the variable is TESSERA_REQUIRE_NGINX; a value other than exactly "1" counts as
// unset.
bool externalProgramRequired(const std::string& name) {
  std::string variable = "TESSERA_REQUIRE_";
  for (unsigned char c : name) variable += static_cast<char>(std::toupper(c));
  const char* value = getenv(variable.c_str());
  return value && std::string(value) == "1";
}

std::string missingProgramMessage(const std::string& name, const std::string& package) {
  if (!findExternalProgram(name).empty()) return "";
  std::string variable = "TESSERA_REQUIRE_";
  for (unsigned char c : name) variable += static_cast<char>(std::toupper(c));
  if (externalProgramRequired(name)) {
    return name + " is not installed (Debian package " + package + "), and " + variable +
           "=1 asks for it";
  }
  return name + " is not installed (Debian package " + package + "); skipped (set " + variable +
         "=1 to fail instead)";
}
