// readJobSettings over any map.conf bytes. Beyond "no crash, no sanitizer
// report" it checks that the result is one of the validation codes with its
// own message, and that a job it accepts is safe for the rest of the run:
// type names stay single directory names whose tiles' names fit a directory
// entry, the host pattern holds only host characters, and every grid, tile key
// and google rescaling (or box rectangle) of every zoom, computed here in 64
// bits, fits 32 bits
// and equals what the tile functions give.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/conf_parser.h"
#include "fuzz_util.h"
#include "job/exit_codes.h"
#include "job/job_settings.h"
#include "job/zoom_list.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"

namespace {


// Takes 64 bits so that a value too large for int32_t arrives whole and can be refused; narrowed
// first, it would always seem to fit.
bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A text shorter than the prefix compares unequal: compare clamps the length to what the text
// holds, and position 0 is valid even in an empty text.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a longer suffix the subtraction would wrap around and
  // compare would throw for a position past the end.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One per process, filled by workspace() on its first call and reused for every input. An outputFd
// below 0 means that it is not set up yet.
struct Workspace {
  std::string confPath;
  int outputFd = -1;  // standard output goes to this file
};

// Redirects standard output for the rest of the process, so the messages of readJobSettings can be
// read back. Failures stay visible because fail() writes to stderr.
Workspace& workspace() {
  static Workspace ws;
  if (ws.outputFd < 0) {
    std::string dir = fuzzScratch("job-settings-fuzz");
    ws.confPath = dir + "/map.conf";
    std::string outPath = dir + "/stdout";
    ws.outputFd = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (ws.outputFd < 0) fail("open stdout file");
    // Empties the stdio buffer while descriptor 1 is still the old output; text left in it would
    // land in the file and be taken for a message of the first input.
    fflush(stdout);
    dup2(ws.outputFd, 1);  // readJobSettings prints its messages here
  }
  return ws;
}

// Returns what was printed since the last call and empties the file, so that each input is judged
// by its own output only.
std::string takeOutput(const Workspace& ws) {
  // Output to a file sits in the stdio buffer until flushed; without this the message would be
  // missed here and turn up with a later input.
  fflush(stdout);
  std::string text;
  char buffer[4096];
  off_t at = 0;
  ssize_t n;
  // pread reads at its own position and leaves the file offset alone, which descriptor 1 shares
  // with outputFd after dup2.
  while ((n = pread(ws.outputFd, buffer, sizeof buffer, at)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  if (ftruncate(ws.outputFd, 0) != 0) fail("ftruncate");
  // Truncating does not move the shared offset. Without the rewind the next message would be
  // written at the old position, behind a run of zero bytes.
  lseek(ws.outputFd, 0, SEEK_SET);
  return text;
}

// Ties each code to its text: fixed messages must match exactly, those that carry a value from the
// input are matched by their beginning, and some also by their end. Any code not listed here is a
// failure.
void checkMessage(int code, const std::string& out) {
  switch (code) {
    case 0:
      require(out.empty() ||
                  ((startsWith(out, "Converting coords for the smallest zoom (divided by ") ||
                    startsWith(out, "Converting coords for the smallest zoom (multiplied by ")) &&
                   endsWith(out, ").\n\n")),
              "an accepted job prints nothing or the conversion message");
      return;
    case UNKNOWN_API:
      require(
          startsWith(out, "Unknown API name: ") && endsWith(out, " (should be seznam or google) "),
          "-2 message");
      return;
    case PACKED_MISSING:
      require(out.empty(), "-3 prints nothing");
      return;
    case TYPE_MISSING:
      require(out == "Parameter(s) 'type' not found!", "-4 message");
      return;
    case COORDS_MISSING:
      require(out == "Some coordinates missing!", "-5 message");
      return;
    case X_REVERSED:
      require(out == "Initial x coordiates are higher than final!", "-6 message");
      return;
    case Y_REVERSED:
      require(out == "Initial y coordiates are higher than final!", "-7 message");
      return;
    case ZOOM_MISSING:
      require(out == "Parameter(s) 'zoom' missing!", "-8 message");
      return;
    case ZOOM_OUT_OF_RANGE:
      require(out == "Zoom in Seznam maps must be in range 1-16!" ||
                  out == "Zoom in Google maps can't be higher than 16!",
              "-9 message");
      return;
    case UNSAFE_JOB: {
      // The google conversion line comes first when the corners were converted.
      std::string refusal = out;
      size_t conversionEnd = refusal.find(").\n\n");
      if (startsWith(refusal, "Converting coords for the smallest zoom (") &&
          conversionEnd != std::string::npos) {
        // The 4 skips the characters ")", "." and two line breaks that end the conversion line, so
        // what remains starts at the refusal itself.
        refusal = refusal.substr(conversionEnd + 4);
      }
      require(startsWith(refusal, "Map type name is not usable as a directory name: ") ||
                  startsWith(refusal, "Map type name is too long for the names of its tiles: ") ||
                  startsWith(refusal, "Tile host setting ") ||
                  startsWith(refusal, "Tile scheme must be http or https: ") ||
                  startsWith(refusal, "Fetcher count must be 1 to 8: ") ||
                  startsWith(refusal, "Key bbox works with api=google only") ||
                  startsWith(refusal, "Give the area with bbox or with the corners, not both: ") ||
                  startsWith(refusal, "Area bbox ") ||
                  startsWith(refusal, "Setting ") ||
                  refusal == "Coordinates out of range for the zoom levels given!",
              "-11 message");
      return;
    }
    default:
      fail("readJobSettings returned a code that is not a validation code");
  }
}

// Type names serve both as a directory name and as part of a URL, hence the ban on "/" and on "%",
// "#" and "?". Bytes are taken as unsigned, so those from 0x80 up pass instead of looking like
// negative control characters.
bool usableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f || c == '%' || c == '#' || c == '?') return false;
  }
  return true;
}

bool hostCharacters(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (!isalnum(c) && !strchr(".-:[]{}", c)) return false;
  }
  return true;
}

// The expected key, kept in 64 bits so that a coordinate beyond 32 bits shows up as such instead
// of wrapping to a value that might match.
struct Key64 {
  int64_t x, y;
};

void requireKey(const TileKey& got, Key64 want, int32_t zoom, const char* what) {
  require(fits32(want.x) && fits32(want.y), what);
  require(got.x == want.x && got.y == want.y && got.zoom == zoom, what);
}

// Walks the list of zooms as every phase does, checking each step in 64 bits.
void checkRun(const JobSettings& job) {
  // The job's rectangle belongs to the first zoom. Reading front() and the shifts below rely on
  // checkAccepted having checked that zooms exist, are sorted and are in range.
  const TileRect first = job.rect;
  const int64_t firstZoom = job.zooms.front();
  const std::vector<ZoomEntry> zooms = zoomList(job);
  require(zooms.size() == job.zooms.size(), "the list holds every zoom");
  for (size_t i = 0; i < zooms.size(); ++i) {
    const int32_t zoom = zooms[i].zoom;
    const TileRect& rect = zooms[i].rect;
    require(zoom == job.zooms[i], "the list keeps the zooms' order");
    int64_t bx = first.begin_x, by = first.begin_y, ex = first.end_x, ey = first.end_y;
    int64_t span = 1;
    if (job.hasBox) {
      // Each zoom's own level: the box's tiles lie within its world.
      const int64_t level = 17 - int64_t{zoom};
      require(level >= 0 && level <= 30, "a box's level keeps its world within 32 bits");
      const int64_t world = int64_t{1} << level;
      // For a box the corners come from the list itself: only their bounds are checked here, not
      // the conversion from degrees. Zoom 16 gives level 1 and a world 2 tiles wide; zoom -13
      // gives level 30, the highest allowed.
      bx = rect.begin_x, by = rect.begin_y, ex = rect.end_x, ey = rect.end_y;
      require(0 <= bx && bx < ex && ex <= world && 0 <= by && by < ey && ey <= world,
              "a box takes at least one tile and stays within the world");
      if (i == 0) {
        require(
            first.begin_x == bx && first.begin_y == by && first.end_x == ex && first.end_y == ey,
            "a box job's rectangle is its first zoom's");
      }
    } else if (job.api == TileApi::google) {
      // Google zooms run downwards, so the shift is never negative. With zooms 16 and 14 the scale
      // at 14 is 4, and a corner at 5 moves to 20. A 32-bit corner times at most 2^30 still fits
      // 64 bits.
      int64_t scale = int64_t{1} << (firstZoom - zoom);
      bx *= scale, by *= scale, ex *= scale, ey *= scale;
      require(fits32(bx) && fits32(by) && fits32(ex) && fits32(ey), "scaled google corners fit");
      require(rect.begin_x == bx && rect.begin_y == by && rect.end_x == ex && rect.end_y == ey,
              "the google rectangle is scaled exactly");
    } else {
      // Seznam keeps one rectangle and widens the step instead: span is 1 at zoom 16 and 4 at zoom
      // 14. A width of 10 then gives 10 / 4 = 2 columns, and a width of 3 gives none.
      span = int64_t{1} << (16 - zoom);
    }
    int64_t columns = (ex - bx) / span, rows = (ey - by) / span;
    require(columns >= 0 && rows >= 0, "grids are never negative");
    require(columns * rows <= INT32_MAX, "a zoom's tile count fits 32 bits");
    if (job.api == TileApi::seznam) {
      require(rect.begin_x == bx && rect.begin_y == by && rect.end_x == ex && rect.end_y == ey,
              "the seznam rectangle is the job's at every zoom");
    }
    const TileGrid& grid = zooms[i].grid;
    require(grid.columns == columns && grid.rows == rows, "the list's grid matches");
    // An empty grid is legal but has no corner cells; rows - 1 would be -1.
    if (columns > 0 && rows > 0) {
      // Keys change linearly with row and column, so the four corner cells hold the extreme
      // coordinates. If they fit, all cells between them do, without walking the whole grid.
      const int64_t CELLS[4][2] = {
          {0, 0}, {0, columns - 1}, {rows - 1, 0}, {rows - 1, columns - 1}};
      for (const auto& cell : CELLS) {
        int64_t row = cell[0], column = cell[1];
        int32_t r = static_cast<int32_t>(row), c = static_cast<int32_t>(column);
        // Seznam rows count down from end_y in package order and up towards it in download order.
        // With ey 266, span 4 and 2 rows, package rows 0 and 1 have y 262 and 258, download rows 0
        // and 1 have 258 and 262. For google both orders are the same.
        Key64 pack = job.api == TileApi::google ? Key64{bx + column, by + row}
                                                : Key64{bx + column * span, ey - (row + 1) * span};
        Key64 down =
            job.api == TileApi::google ? pack : Key64{bx + column * span, ey - (rows - row) * span};
        TileKey packKey = packageTileKey(job.api, rect, zoom, r, c);
        requireKey(packKey, pack, zoom, "packageTileKey matches");
        requireKey(downloadTileKey(job.api, rect, zoom, r, c), down, zoom,
                   "downloadTileKey matches");
        for (const std::string& type : job.types) {
          std::string name = tileFileName(job.api, type, packKey);
          require(
              startsWith(name, type + "/") && name.find('/', type.size() + 1) == std::string::npos,
              "a stored tile name stays inside its type directory");
          // Takes off the type and the slash after it, as the limit applies to the file name
          // alone.
          require(name.size() - type.size() - 1 <= TILE_NAME_LIMIT,
                  "a stored tile name is one the fetcher keeps whole");
          std::string url = tileUrl(job.api, job.scheme, job.hostPattern, type, packKey, 1);
          require(startsWith(url, job.scheme == TileScheme::https ? "https://" : "http://"),
                  "a URL starts with the job's scheme");
          for (unsigned char ch : url) require(ch >= 0x20 && ch != 0x7f, "a URL is one line");
        }
      }
    }
  }
}

// The order matters: non-empty lists first, then sorting, because the range checks read only
// front() and back() and take them for the extremes.
void checkAccepted(const JobSettings& job) {
  require(!job.types.empty() && !job.zooms.empty(), "types and zooms are never empty");
  for (const std::string& type : job.types) require(usableName(type), "usable type names");
  require(hostCharacters(job.hostPattern), "the host pattern holds host characters only");
  for (size_t i = 1; i < job.zooms.size(); ++i) {
    // Equal neighbours pass, so a zoom may be listed twice.
    require(job.api == TileApi::seznam ? job.zooms[i - 1] <= job.zooms[i]
                                       : job.zooms[i - 1] >= job.zooms[i],
            "zooms sorted");
  }
  if (job.api == TileApi::seznam) {
    require(job.zooms.front() >= 1 && job.zooms.back() <= 16, "seznam zoom range");
    require(job.rect.begin_x < job.rect.end_x && job.rect.begin_y < job.rect.end_y,
            "seznam corners in order");
  } else if (job.hasBox) {
    require(job.zooms.front() <= 16, "google zoom range");
    const DegreeBox& box = job.box;
    require(-180 <= box.west && box.west < box.east && box.east <= 180, "box longitudes");
    require(-90 <= box.south && box.south < box.north && box.north <= 90, "box latitudes");
  } else {
    require(job.zooms.front() <= 16, "google zoom range");
    // Subtracts in 64 bits because google zooms have no lower limit of their own: 16 minus a very
    // low zoom would overflow 32 bits. A difference of 30 keeps the factor at 2^30, within
    // int32_t.
    require(int64_t{job.zooms.front()} - job.zooms.back() <= 30, "the restore factor fits");
    // Unlike seznam corners, google ones may be equal; the grid is then empty and checkRun skips
    // its cells.
    require(job.rect.begin_x <= job.rect.end_x && job.rect.begin_y <= job.rect.end_y,
            "google corners never cross");
  }
  checkRun(job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& ws = workspace();
  FILE* file = fopen(ws.confPath.c_str(), "wb");
  if (!file) fail("fopen map.conf");
  // An empty input skips the write, as data may then be null; opening with "wb" has already
  // emptied the file.
  if (size > 0 && fwrite(data, 1, size, file) != size) fail("fwrite map.conf");
  // Closing flushes the bytes to disk, so the parser, which opens the file by its path, sees all
  // of them.
  fclose(file);

  ConfParser conf(ws.confPath, 1);
  if (!conf) return 0;  // the run ends with -1 before any setting is read
  JobSettings job;
  int code = readJobSettings(conf, &job);
  // The output is taken for refused jobs too, which leaves the file empty for the next input. The
  // job's fields are examined only when the code is 0.
  checkMessage(code, takeOutput(ws));
  if (code == 0) checkAccepted(job);
  return 0;
}
