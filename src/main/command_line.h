// The command line of a run: which action the arguments select, and the texts
// main prints before any job is loaded. Pure: prints and reads nothing.
#ifndef MAIN_COMMAND_LINE_H_
#define MAIN_COMMAND_LINE_H_

#include <string>

// What a run does after the banner.
enum class RunAction {
  usage,     // no argument, or "-h"/"--help" as the only one
  validate,  // any other first argument: load and validate the job, run no phase
  download,  // "-d" or "--download"
  pack,      // "-p" or "--pack"
  all,       // "-a" or "--all": download, then pack
};

// Only the first argument after the program name counts, compared exactly
// and case-sensitively. argc may be 0, with no program name at all.
RunAction chooseAction(int argc, const char* const* argv);

bool runsDownload(RunAction action);
bool runsPack(RunAction action);

// The program name as the user started it; "tessera" when the argument
// vector holds none.
std::string programName(int argc, const char* const* argv);

// "Tessera Downloader v" and the version, then an empty line.
std::string bannerText();

// The six lines of the usage text; the last has no line end.
std::string usageText(const std::string& programName);

#endif  // MAIN_COMMAND_LINE_H_
