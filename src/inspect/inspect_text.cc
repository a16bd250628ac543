/*
 * Composes the inspector's messages from finished summaries and maps results to exit codes or
 * words. The report functions check nothing themselves: they word what the caller hands them, so a
 * sentence like "packages cover all" holds only for a chain that has been verified. Two separate
 * sets of codes meet here: package faults become the inspector's own INSPECT_ codes, while the
 * codes of a job check are only put into words.
 */
#include "inspect/inspect_text.h"

#include "inspect/inspect_codes.h"
#include "job/exit_codes.h"

namespace {

// Only a count of exactly 1 takes the singular, so 0 gives "0 tiles". The words may carry a verb
// as well, which keeps noun and verb in agreement: "1 package covers", "2 packages cover".
std::string plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string inspectUsage() {
  // Adjacent literals join into one string, so each line needs its own \n. The exit codes at the
  // end are written out by hand and must be changed together with inspect_codes.h.
  return "Usage: tessera-inspect FILE.map...\n"
         "       tessera-inspect --chain DIR ZOOM\n"
         "       tessera-inspect --extract OUTDIR FILE.map\n"
         "       tessera-inspect --job [DIR] [--html FILE [--refresh SECONDS] [--image-limit MB]]\n"
         "       tessera-inspect --bbox W,S,E,N ZOOM...\n"
         "       tessera-inspect --export mbtiles|pmtiles OUT [DIR] [--type T] [--dedupe]\n"
         "       tessera-inspect --help\n"
         "\n"
         "Checks map packages written by tessera and shows what they hold.\n"
         "    FILE.map...                verify each package and print its header and contents\n"
         "    --chain DIR ZOOM           verify that DIR/ZOOM.map, DIR/ZOOM-1.map, ...\n"
         "                               cover all tiles of the zoom in order\n"
         "    --extract OUTDIR FILE.map  write every non-empty tile of the package into\n"
         "                               OUTDIR as <global index>.<png|jpg|gif|webp|bin>\n"
         "    --job [DIR]                show what the job in DIR (default .) holds, per type\n"
         "                               and zoom: each tile's state and what packing would do\n"
         "    --html FILE                with --job: also write a coverage page into FILE\n"
         "    --refresh SECONDS          with --html: the page reloads itself this often\n"
         "    --image-limit MB           with --html: at most MB MiB of tile images (16)\n"
         "    --bbox W,S,E,N ZOOM...     the corners and tiles of a box in degrees (west,\n"
         "                               south, east, north) at each google ZOOM\n"
         "    --export FORMAT OUT [DIR]  write the packed tiles of the google job in DIR\n"
         "                               (default .) into the MBTiles or PMTiles file OUT;\n"
         "                               one file a type, OUT-TYPE.ext, when it has several\n"
         "    --type T                   with --export: only the map type T\n"
         "    --dedupe                   with --export mbtiles: each distinct tile stored once\n"
         "    -h   --help                show this text\n"
         "\n"
         "Exit codes: 0 valid, 1 invalid package, 2 usage, 3 missing or unreadable file,\n"
         "4 short file, 5 broken chain, 6 extraction, page or export could not write,\n"
         "7 no valid job in DIR, 8 job not complete, 9 job cannot be exported.\n";
}

std::string packageReport(const PackageSummary& package) {
  // The empty tiles are a part of tileCount, not an addition to it. Their number goes without
  // plural() because "empty" reads the same for any count.
  return package.fileName + ": magic MAP, version " + std::to_string(package.version) +
         ", totalTiles " + std::to_string(package.totalTiles) + ", firstTile " +
         std::to_string(package.firstTile) + ", endTile " + std::to_string(package.endTile) + "; " +
         plural(package.tileCount, "tile", "tiles") + ", " + std::to_string(package.emptyTiles) +
         " empty; " + std::to_string(package.dataSize) + " bytes of tile data, " +
         std::to_string(package.fileSize) + " in all\n";
}

std::string chainReport(const std::string& dir, int32_t zoom, const ChainSummary& chain) {
  const int64_t count = static_cast<int64_t>(chain.packages.size());
  // The first package speaks for the whole chain, since totalTiles is the zoom's total and not the
  // package's share; summing it over two packages of a 12-tile zoom would give 24. The guard keeps
  // front() from being called on an empty vector, which is undefined.
  const int64_t totalTiles = count > 0 ? chain.packages.front().totalTiles : 0;
  std::string text = dir + " zoom " + std::to_string(zoom) + ": " +
                     plural(count, "package covers", "packages cover") + " all " +
                     plural(totalTiles, "tile", "tiles") + "\n";
  // The note is added after the coverage line and does not change it: the chain is complete
  // without the stray file.
  if (!chain.strayFile.empty())
    text += "note: " + chain.strayFile +
            " follows the complete chain and does not belong to it (left by an earlier run)\n";
  return text;
}

std::string extractReport(const std::string& outDir, const ExtractSummary& extracted) {
  return plural(extracted.filesWritten, "tile file", "tile files") + " written into " + outDir +
         ", " + plural(extracted.emptyTiles, "empty tile", "empty tiles") + " skipped\n";
}

std::string problemReport(const PackageProblem& problem) {
  std::string text = "tessera-inspect: " + problem.fileName + ": ";
  // A negative offset means the fault has no place in the file. Offset 0 is a real place, the
  // first byte, and is printed.
  if (problem.offset >= 0) text += "offset " + std::to_string(problem.offset) + ": ";
  return text + problem.message + "\n";
}

int inspectExitCode(PackageFault fault) {
  // There is no default on purpose of checking: a compiler that warns about unhandled enumerators
  // can then point here when a PackageFault is added.
  switch (fault) {
    case PackageFault::none:
      return INSPECT_OK;
    case PackageFault::cannotRead:
      return INSPECT_CANNOT_READ;
    case PackageFault::shortFile:
      return INSPECT_SHORT_FILE;
    case PackageFault::invalid:
      return INSPECT_INVALID;
    case PackageFault::brokenChain:
      return INSPECT_BROKEN_CHAIN;
    case PackageFault::cannotWrite:
      return INSPECT_CANNOT_WRITE;
  }
  // Reached only by a value that matches no case. It still gives a non-zero code, so a script does
  // not take it for success.
  return INSPECT_INVALID;
}

std::string jobCodeMeaning(int code) {
  // These cases are the job check's codes from job/exit_codes.h, not INSPECT_ values; passing an
  // inspector exit code here would not give its meaning.
  switch (code) {
    case CONF_NOT_LOADED:
      return "map.conf is missing, not a regular file, unreadable or empty";
    case UNKNOWN_API:
      return "api is neither seznam nor google";
    case PACKED_MISSING:
      return "packed is missing";
    case TYPE_MISSING:
      return "no type line";
    case COORDS_MISSING:
      return "one of begin_x, begin_y, end_x, end_y is missing";
    case X_REVERSED:
      return "begin_x is not smaller than end_x";
    case Y_REVERSED:
      return "begin_y is not smaller than end_y";
    case ZOOM_MISSING:
      return "no zoom line";
    case ZOOM_OUT_OF_RANGE:
      return "a zoom outside the API's range";
    // One code stands for several causes, so the text lists them all instead of naming the one
    // that applied.
    case UNSAFE_JOB:
      return "a type name, tile host, tile scheme, fetcher count, fetch policy setting, the "
             "area or the rectangle and zooms cannot be used safely";
    // The empty text lets a caller tell an unknown code from a known one.
    default:
      return "";
  }
}
