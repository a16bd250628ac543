// The command line of tessera-inspect: which action the arguments select and
// what it works on. Pure: prints and reads nothing; main turns a usage error
// into its message and exit code.
#ifndef MAIN_INSPECT_COMMAND_LINE_H_
#define MAIN_INSPECT_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/export_job.h"
#include "tiles/web_mercator.h"

// What tessera-inspect does.
enum class InspectAction {
  usageError,  // the command line is not understood: see `error`
  help,        // "-h" or "--help" as the only argument
  files,       // verify each of `files`
  chain,       // "--chain DIR ZOOM": verify the chain of `dir` and `zoom`
  job,         // "--job [DIR] [--html FILE [--refresh SECONDS] [--image-limit MB]]":
               // the status of the job in `dir`
  extract,     // "--extract OUTDIR FILE.map": write the tiles of `file` into `dir`
  bbox,        // "--bbox W,S,E,N ZOOM...": what the box takes at each google zoom
  exportJob,   // "--export FORMAT OUT [DIR] [--type T] [--dedupe]": see `exportRequest`
};

// The parsed command line. Only the fields of the chosen action are set.
struct InspectRequest {
  InspectAction action = InspectAction::usageError;
  std::string error;               // usageError: what is wrong, without "tessera-inspect: "
  std::vector<std::string> files;  // files: the packages, in the order given
  std::string dir;                 // chain and job: the folder; extract: OUTDIR
  int32_t zoom = 0;                // chain
  std::string html;                // job: the page's file name, empty for none
  int32_t refreshSeconds = 0;      // job: the page reloads itself this often; 0: never
  int32_t imageLimitMb = 16;       // job: the most MiB of tile images the page holds
  std::string file;                // extract: the package
  std::string boxText;             // bbox: the box as given
  DegreeBox box;                   // bbox: the box read from it
  std::vector<int32_t> zooms;      // bbox: the zooms, in the order given
  ExportRequest exportRequest;     // exportJob
};

// The first argument after the program name chooses the action, compared
// exactly and case-sensitively; any other first argument that starts with '-'
// (but is not "-" itself) is an unknown option, and anything else starts a
// list of packages. argc may be 0, with no program name at all.
InspectRequest parseInspectCommandLine(int argc, const char* const* argv);

#endif  // MAIN_INSPECT_COMMAND_LINE_H_
