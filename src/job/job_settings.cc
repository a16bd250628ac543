#include "job/job_settings.h"

#include <algorithm>
#include <cstdio>

#include "base/decimal.h"
#include "config/conf_parser.h"
#include "console/progress_line.h"
#include "job/exit_codes.h"
#include "job/zoom_list.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"

namespace {

const int64_t INT32_LIMIT = 2147483647;

bool fitsInt32(int64_t value) { return value >= -INT32_LIMIT - 1 && value <= INT32_LIMIT; }

// Reads the four corners with the API's getter, stopping at the first missing one.
bool readCorners(const ConfParser& conf, TileApi api, TileRect* rect) {
  const char* const NAMES[] = {"begin_x", "begin_y", "end_x", "end_y"};
  int32_t* const FIELDS[] = {&rect->begin_x, &rect->begin_y, &rect->end_x, &rect->end_y};
  for (int i = 0; i < 4; ++i) {
    bool found = api == TileApi::seznam ? conf.hexValue(NAMES[i], FIELDS[i])
                                        : conf.intValue(NAMES[i], FIELDS[i]);
    if (!found) return false;
  }
  return true;
}

// google with bbox: the area is the box; the corners are not read. Prints the
// message and returns UNSAFE_JOB when the box cannot be used, else 0.
int readDegreeBox(const ConfParser& conf, TileApi api, const std::string& text, DegreeBox* box) {
  if (api == TileApi::seznam) {
    writeOutput(
        "Key bbox works with api=google only; a seznam job gives its area with begin_x, begin_y, "
        "end_x and end_y");
    return UNSAFE_JOB;
  }
  for (const char* corner : {"begin_x", "begin_y", "end_x", "end_y"}) {
    std::string ignored;
    if (conf.stringValue(corner, &ignored)) {
      writeOutput(std::string("Give the area with bbox or with the corners, not both: ") + corner);
      return UNSAFE_JOB;
    }
  }
  std::string fault = degreeBoxFault(text, box);
  if (!fault.empty()) {
    writeOutput(fault);
    return UNSAFE_JOB;
  }
  return 0;
}

}  // namespace

std::string degreeBoxFault(const std::string& text, DegreeBox* box) {
  double values[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = i < 3 ? text.find(',', start) : text.size();
    if (comma == std::string::npos || !plainDecimal(text.substr(start, comma - start), &values[i]))
      return "Area bbox must be four decimal numbers west,south,east,north: " + text;
    start = comma + 1;
  }
  const DegreeBox read{values[0], values[1], values[2], values[3]};
  for (double longitude : {read.west, read.east}) {
    if (longitude < -180 || longitude > 180)
      return "Area bbox has a longitude beyond 180 degrees: " + text;
  }
  for (double latitude : {read.south, read.north}) {
    if (latitude < -90 || latitude > 90)
      return "Area bbox has a latitude beyond 90 degrees: " + text;
  }
  if (read.west >= read.east) {
    return "Area bbox has its west edge not west of its east edge (a box across 180 degrees "
           "needs two jobs, one each side): " +
           text;
  }
  if (read.south >= read.north)
    return "Area bbox has its south edge not south of its north edge: " + text;
  *box = read;
  return "";
}

std::vector<int32_t> normaliseZooms(TileApi api, std::vector<int32_t> zooms) {
  // Only repeats that stand next to each other in the file disappear.
  zooms.erase(std::unique(zooms.begin(), zooms.end()), zooms.end());
  if (api == TileApi::seznam) {
    std::sort(zooms.begin(), zooms.end());
  } else {
    std::sort(zooms.begin(), zooms.end(), [](int32_t a, int32_t b) { return a > b; });
  }
  return zooms;
}

bool usableTypeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
    // The name also stands in every tile URL: "#" and "?" would end its path
    // and "%" would be decoded by the fetcher, so the stored tile would not
    // carry the name the packer looks for.
    if (c == '%' || c == '#' || c == '?') return false;
  }
  return true;
}

bool parseTileScheme(const std::string& text, TileScheme* scheme) {
  if (text == "http") {
    *scheme = TileScheme::http;
  } else if (text == "https") {
    *scheme = TileScheme::https;
  } else {
    return false;
  }
  return true;
}

bool usableHostPattern(const std::string& pattern) {
  if (pattern.empty()) return false;
  for (unsigned char c : pattern) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    bool mark = c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
    if (!letter && !digit && !mark) return false;
  }
  return true;
}

bool parseFetcherCount(const std::string& text, int* count) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + MAX_FETCHERS) return false;
  *count = text[0] - '0';
  return true;
}

bool convertCorners(const TileRect& written, int32_t zoomActual, int32_t firstZoom,
                    TileRect* converted, int32_t* factor) {
  bool multiply = zoomActual > firstZoom;
  int64_t exponent = multiply ? int64_t{zoomActual} - firstZoom : int64_t{firstZoom} - zoomActual;
  if (exponent > 30) return false;
  int64_t f = int64_t{1} << exponent;
  const int32_t CORNERS[] = {written.begin_x, written.begin_y, written.end_x, written.end_y};
  int64_t result[4];
  for (int i = 0; i < 4; ++i) {
    // Division truncates toward zero: -5 / 4 is -1.
    result[i] = multiply ? CORNERS[i] * f : CORNERS[i] / f;
    if (!fitsInt32(result[i])) return false;
  }
  converted->begin_x = static_cast<int32_t>(result[0]);
  converted->begin_y = static_cast<int32_t>(result[1]);
  converted->end_x = static_cast<int32_t>(result[2]);
  converted->end_y = static_cast<int32_t>(result[3]);
  *factor = static_cast<int32_t>(f);
  return true;
}

bool rangesFit(TileApi api, const TileRect& rect, const std::vector<int32_t>& zooms) {
  int64_t extentX = int64_t{rect.end_x} - rect.begin_x;
  int64_t extentY = int64_t{rect.end_y} - rect.begin_y;
  if (api == TileApi::seznam) {
    if (extentX > INT32_LIMIT || extentY > INT32_LIMIT) return false;
    for (int32_t zoom : zooms) {
      int64_t span = int64_t{1} << (16 - zoom);  // zooms lie from 1 to 16
      if ((extentX / span) * (extentY / span) > INT32_LIMIT) return false;
    }
    return true;
  }
  // google: the rectangle grows from zoom to zoom; the last zoom has the largest.
  int64_t first = zooms.front();
  int64_t exponent = first - zooms.back();
  if (exponent > 30) return false;
  int64_t factor = int64_t{1} << exponent;
  const int32_t CORNERS[] = {rect.begin_x, rect.begin_y, rect.end_x, rect.end_y};
  for (int32_t corner : CORNERS) {
    if (!fitsInt32(corner * factor)) return false;
  }
  if (extentX * factor > INT32_LIMIT || extentY * factor > INT32_LIMIT) return false;
  for (int32_t zoom : zooms) {
    int64_t scale = int64_t{1} << (first - zoom);
    if ((extentX * scale) * (extentY * scale) > INT32_LIMIT) return false;
  }
  return true;
}

bool boxRangesFit(const DegreeBox& box, const std::vector<int32_t>& zooms) {
  for (int32_t zoom : zooms) {
    const int64_t level = mercatorLevel(zoom);
    if (level < 0 || level > MERCATOR_LEVEL_LIMIT) return false;
    TileRect rect = degreeBoxTiles(box, static_cast<int32_t>(level));
    if ((int64_t{rect.end_x} - rect.begin_x) * (int64_t{rect.end_y} - rect.begin_y) > INT32_LIMIT)
      return false;
  }
  return true;
}

bool tileNamesFit(const JobSettings& job, const std::string& type) {
  for (const ZoomEntry& zoom : zoomList(job)) {
    const TileGrid& grid = zoom.grid;
    if (grid.columns <= 0 || grid.rows <= 0) continue;
    // A coordinate's text is longest at one end of its range.
    const int32_t ROWS[] = {0, grid.rows - 1};
    const int32_t COLUMNS[] = {0, grid.columns - 1};
    for (int32_t row : ROWS) {
      for (int32_t column : COLUMNS) {
        const TileKey KEYS[] = {downloadTileKey(job.api, zoom.rect, zoom.zoom, row, column),
                                packageTileKey(job.api, zoom.rect, zoom.zoom, row, column)};
        for (const TileKey& key : KEYS) {
          // The stored name is the type's directory, "/", then the file name.
          if (tileFileName(job.api, type, key).size() - type.size() - 1 > TILE_NAME_LIMIT) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

int checkJobUsable(const ConfParser& conf, bool cornersFit, JobSettings* job) {
  // A type name becomes a directory, part of every URL and stored name, and a
  // line of the fetcher's list.
  const std::string& confName = conf.fileName();
  for (const std::string& type : job->types) {
    // The job file, its backup and the new text of a save share the directory.
    bool jobFile = type == confName || type == confName + "~" || type == confName + ".new";
    if (!usableTypeName(type) || jobFile) {
      writeOutput("Map type name is not usable as a directory name: " + type);
      return UNSAFE_JOB;
    }
  }

  const bool seznam = job->api == TileApi::seznam;
  const char* hostKey = seznam ? "seznam_host" : "google_host";
  std::string host = seznam ? SEZNAM_DEFAULT_HOST : GOOGLE_DEFAULT_HOST;
  if (conf.stringValue(hostKey, &host) && !usableHostPattern(host)) {
    writeOutput(std::string("Tile host setting ") + hostKey + " is not a host name: " + host);
    return UNSAFE_JOB;
  }
  // Only the scheme of every URL changes; hosts, paths and stored names stay.
  std::string schemeName;
  if (conf.stringValue("tile_scheme", &schemeName) && !parseTileScheme(schemeName, &job->scheme)) {
    writeOutput("Tile scheme must be http or https: " + schemeName);
    return UNSAFE_JOB;
  }
  job->hostPattern = host;

  std::string fetchers;
  job->fetchers = 1;
  if (conf.stringValue("fetchers", &fetchers) && !parseFetcherCount(fetchers, &job->fetchers)) {
    writeOutput("Fetcher count must be 1 to 8: " + fetchers);
    return UNSAFE_JOB;
  }
  if (int code = readFetchPolicy(conf, &job->policy)) return code;

  const bool fit = job->hasBox ? boxRangesFit(job->box, job->zooms)
                               : cornersFit && rangesFit(job->api, job->rect, job->zooms);
  if (!fit) {
    writeOutput("Coordinates out of range for the zoom levels given!");
    return UNSAFE_JOB;
  }
  for (const std::string& type : job->types) {
    if (!tileNamesFit(*job, type)) {
      writeOutput("Map type name is too long for the names of its tiles: " + type);
      return UNSAFE_JOB;
    }
  }
  return 0;
}

int readJobSettings(const ConfParser& conf, JobSettings* job) {
  std::string apiName;  // a missing key counts as an empty name
  (void)conf.stringValue("api", &apiName);
  TileApi api;
  if (apiName == "seznam") {
    api = TileApi::seznam;
  } else if (apiName == "google") {
    api = TileApi::google;
  } else {
    // The message ends in a blank.
    writeOutput("Unknown API name: " + apiName + " (should be seznam or google) ");
    return UNKNOWN_API;
  }

  // Only the presence of packed matters; the phases rewrite its value.
  bool packed = false;
  if (!conf.boolValue("packed", &packed)) return PACKED_MISSING;

  std::vector<std::string> types;
  if (!conf.stringValue("type", &types)) {
    writeOutput("Parameter(s) 'type' not found!");
    return TYPE_MISSING;
  }
  std::vector<std::string> overlays;
  if (conf.stringValue("overlay", &overlays)) {
    types.insert(types.end(), overlays.begin(), overlays.end());
  }

  // The area: the box in degrees when bbox is given, else the four corners.
  std::string boxText;
  const bool hasBox = conf.stringValue("bbox", &boxText);
  DegreeBox box;
  TileRect rect;
  if (hasBox) {
    if (int code = readDegreeBox(conf, api, boxText, &box)) return code;
  } else {
    if (!readCorners(conf, api, &rect)) {
      writeOutput("Some coordinates missing!");
      return COORDS_MISSING;
    }
    // "coordiates" is the program's own spelling.
    if (rect.begin_x >= rect.end_x) {
      writeOutput("Initial x coordiates are higher than final!");
      return X_REVERSED;
    }
    if (rect.begin_y >= rect.end_y) {
      writeOutput("Initial y coordiates are higher than final!");
      return Y_REVERSED;
    }
  }

  std::vector<int32_t> zooms;
  if (!conf.intValue("zoom", &zooms)) {
    writeOutput("Parameter(s) 'zoom' missing!");
    return ZOOM_MISSING;
  }
  zooms = normaliseZooms(api, zooms);
  if (api == TileApi::seznam && (zooms.front() < 1 || zooms.back() > 16)) {
    writeOutput("Zoom in Seznam maps must be in range 1-16!");
    return ZOOM_OUT_OF_RANGE;
  }
  if (api == TileApi::google && zooms.front() > 16) {
    writeOutput("Zoom in Google maps can't be higher than 16!");
    return ZOOM_OUT_OF_RANGE;
  }

  // google: corners written at zoom_actual are brought to the first zoom's
  // scale. Without zoom_actual they are taken as written at the first zoom.
  // A factor or corner that does not fit is refused with the ranges below.
  // A box has no corners to convert: zoom_actual is not read with bbox.
  TileRect converted = rect;
  int32_t factor = 1;
  int32_t zoomActual = 0;
  bool convert = api == TileApi::google && !hasBox && conf.intValue("zoom_actual", &zoomActual) &&
                 zoomActual != zooms.front();
  bool fits = !convert || convertCorners(rect, zoomActual, zooms.front(), &converted, &factor);
  if (convert && fits) {
    const char* how = zoomActual < zooms.front() ? "divided" : "multiplied";
    writeOutput(std::string("Converting coords for the smallest zoom (") + how + " by " +
          std::to_string(factor) + ").\n\n");
  }

  JobSettings read;
  read.api = api;
  read.types = types;
  read.rect = converted;
  read.zooms = zooms;
  read.hasBox = hasBox;
  read.box = box;
  if (int code = checkJobUsable(conf, fits, &read)) return code;
  if (hasBox) read.rect = zoomList(read).front().rect;
  *job = read;
  return 0;
}
