/*
 * Turns the argument vector into one action, tells which phases that action includes, and builds
 * the texts shown to the user. The functions keep no state and can be called in any order.
 */
#include "main/command_line.h"

#include <cstring>

#include "main/version.h"

RunAction chooseAction(int argc, const char* const* argv) {
  if (argc < 2) return RunAction::usage;
  // Reached only with two or more arguments. The std::string makes the comparisons below compare
  // characters instead of pointers.
  const std::string first = argv[1];
  if (argc == 2 && (first == "-h" || first == "--help")) return RunAction::usage;
  if (first == "-d" || first == "--download") return RunAction::download;
  if (first == "-p" || first == "--pack") return RunAction::pack;
  if (first == "-a" || first == "--all") return RunAction::all;
  // Includes "-h" and "--help" followed by further arguments.
  return RunAction::validate;
}

bool runsDownload(RunAction action) {
  return action == RunAction::download || action == RunAction::all;
}

// The action all satisfies both this and runsDownload, which is how it gets two phases.
bool runsPack(RunAction action) { return action == RunAction::pack || action == RunAction::all; }

std::string programName(int argc, const char* const* argv) {
  // Tested from left to right, so argv[0] is read only when it exists. An empty name is returned
  // as it is.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return "tessera";
  return argv[0];
}

std::string bannerText() { return std::string("Tessera Downloader v") + TESSERA_VERSION + "\n\n"; }

std::string usageText(const std::string& programName) {
  // Every description starts 21 characters after the line start.
  return "Usage: " + programName +
         " [-a --all -d --download -p --pack -h --help]\n"
         "\n"
         "Utility finds map.conf file in its run directory and perform chosen action:\n"
         "    -a   --all       Downloads map tiles and packs into *.map package\n"
         "    -d   --download  Only download files\n"
         "    -p   --pack      Packs already downloaded files\n"
         "    -h   --help      Show this text";
}
