/*
 * Turns the argument vector into one InspectRequest: the first argument picks a branch, which
 * either fills the fields of its action or returns a request that holds only an error text. Forms
 * with a variable tail go to parseJob, parseBox and parseExport; the fixed ones are checked by
 * argc on the spot. Parsing stops at the first fault found, so the order of the checks decides
 * which message the user sees.
 */
#include "main/inspect_command_line.h"

#include "base/decimal.h"
#include "job/job_settings.h"

namespace {

// Starts from a fresh request, so values parsed before the fault do not reach the caller.
InspectRequest usageError(const std::string& what) {
  InspectRequest request;
  request.action = InspectAction::usageError;
  request.error = what;
  return request;
}

bool isPageOption(const std::string& argument) {
  return argument == "--html" || argument == "--refresh" || argument == "--image-limit";
}

// A whole decimal number from low to high; false for any other text.
bool numberWithin(const std::string& text, int32_t low, int32_t high, int32_t* value) {
  // Read into a local first, so *value keeps its old content when the text is refused.
  int32_t number = 0;
  if (!wholeDecimal(text, &number) || number < low || number > high) return false;
  *value = number;
  return true;
}

// Reads an optional folder at index 2, then pairs of option and value. With "--job d --html p" the
// folder moves `at` to 3 and the pair moves it to 5, which is argc.
InspectRequest parseJob(int argc, const char* const* argv) {
  InspectRequest request;
  request.action = InspectAction::job;
  request.dir = ".";
  int at = 2;
  if (at < argc && !isPageOption(argv[at])) request.dir = argv[at++];
  // The values cannot tell whether an option was given, as "--image-limit 16" equals the default,
  // so flags record it.
  bool refresh = false, limit = false;
  while (at < argc) {
    const std::string option = argv[at];
    if (option == "--html") {
      // A non-empty html doubles as the mark that --html was seen; this works because an empty
      // name is refused just below.
      if (!request.html.empty() || at + 1 >= argc)
        return usageError("--job takes [DIR] and optionally --html FILE");
      request.html = argv[at + 1];
      if (request.html.empty()) return usageError("--html needs a file name");
    } else if (option == "--refresh") {
      if (refresh) return usageError("--refresh is given twice");
      refresh = true;
      if (at + 1 >= argc || !numberWithin(argv[at + 1], 1, 86400, &request.refreshSeconds))
        return usageError("--refresh takes SECONDS, a whole number from 1 to 86400");
    } else if (option == "--image-limit") {
      if (limit) return usageError("--image-limit is given twice");
      limit = true;
      if (at + 1 >= argc || !numberWithin(argv[at + 1], 0, 1024, &request.imageLimitMb))
        return usageError("--image-limit takes MB, a whole number from 0 to 1024");
    } else {
      return usageError("--job takes [DIR] and optionally --html FILE");
    }
    at += 2;
  }
  // Checked after the loop because --html may follow the other two options.
  if ((refresh || limit) && request.html.empty())
    return usageError("--refresh and --image-limit go with --html FILE");
  return request;
}

// The box is read and refused as tessera reads bbox; the zooms must be
// google zooms whose level keeps the world within 32 bits.
InspectRequest parseBox(int argc, const char* const* argv) {
  // Four is the program name, --bbox, the box and one zoom, so an accepted request has at least
  // one zoom.
  if (argc < 4) return usageError("--bbox takes W,S,E,N and one or more ZOOM");
  InspectRequest request;
  request.action = InspectAction::bbox;
  request.boxText = argv[2];
  const std::string fault = degreeBoxFault(request.boxText, &request.box);
  if (!fault.empty()) return usageError(fault);
  for (int a = 3; a < argc; ++a) {
    const std::string zoomText = argv[a];
    int32_t zoom = 0;
    // The number must be read before zoom is compared. With a level limit of 30, zoom -13 is level
    // 30 and passes, while -14 is level 31 and is refused.
    if (!wholeDecimal(zoomText, &zoom) || zoom > 16 || mercatorLevel(zoom) > MERCATOR_LEVEL_LIMIT) {
      return usageError("ZOOM must be a google zoom from " +
                        std::to_string(17 - MERCATOR_LEVEL_LIMIT) + " to 16: " + zoomText);
    }
    request.zooms.push_back(zoom);
  }
  return request;
}

// FORMAT and OUT come first; DIR, --type T and --dedupe follow in any order.
InspectRequest parseExport(int argc, const char* const* argv) {
  if (argc < 4) return usageError("--export takes FORMAT and OUT");
  InspectRequest request;
  request.action = InspectAction::exportJob;
  ExportRequest& e = request.exportRequest;
  const std::string format = argv[2];
  if (format == "mbtiles") {
    e.format = ExportFormat::mbtiles;
  } else if (format == "pmtiles") {
    e.format = ExportFormat::pmtiles;
  } else {
    return usageError("--export FORMAT is mbtiles or pmtiles, not " + format);
  }
  e.out = argv[3];
  if (e.out.empty()) return usageError("--export needs a file name");
  bool dirGiven = false;
  for (int at = 4; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--type") {
      if (at + 1 >= argc || std::string(argv[at + 1]).empty())
        return usageError("--type needs a map type");
      // Takes the next argument whatever it looks like, so "--type --dedupe" names a type and does
      // not set dedupe. A repeated --type replaces the earlier one.
      e.type = argv[++at];
    } else if (arg == "--dedupe") {
      e.dedupe = true;
    } else if (!dirGiven && !(arg.size() > 1 && arg[0] == '-')) {
      // A lone "-" counts as a folder. A second folder or an unknown option falls through to the
      // error below.
      e.dir = arg;
      dirGiven = true;
    } else {
      return usageError("--export takes FORMAT OUT [DIR] [--type T] [--dedupe]");
    }
  }
  // Tested after the loop, so a malformed later argument is reported before this conflict.
  if (e.dedupe && e.format != ExportFormat::mbtiles)
    return usageError("--dedupe is for mbtiles; a PMTiles file stores each distinct tile once");
  return request;
}

}  // namespace

InspectRequest parseInspectCommandLine(int argc, const char* const* argv) {
  if (argc < 2) return usageError("no package given");
  const std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    if (argc != 2) return usageError(first + " takes no arguments");
    InspectRequest request;
    request.action = InspectAction::help;
    return request;
  }
  if (first == "--chain") {
    if (argc != 4) return usageError("--chain takes DIR and ZOOM");
    InspectRequest request;
    request.action = InspectAction::chain;
    request.dir = argv[2];
    const std::string zoomText = argv[3];
    if (!wholeDecimal(zoomText, &request.zoom))
      return usageError("ZOOM is not a whole number: " + zoomText);
    return request;
  }
  if (first == "--job") return parseJob(argc, argv);
  if (first == "--bbox") return parseBox(argc, argv);
  if (first == "--export") return parseExport(argc, argv);
  if (first == "--extract") {
    if (argc != 4) return usageError("--extract takes OUTDIR and FILE.map");
    InspectRequest request;
    request.action = InspectAction::extract;
    request.dir = argv[2];
    request.file = argv[3];
    return request;
  }
  if (first.size() > 1 && first[0] == '-') return usageError("unknown option " + first);
  InspectRequest request;
  request.action = InspectAction::files;
  // Starts at index 1 and looks at no name again, so an option after the first package is taken as
  // a package.
  for (int a = 1; a < argc; ++a) request.files.push_back(argv[a]);
  return request;
}
