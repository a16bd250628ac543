// The validated job read from map.conf, and the checks and normalisations that
// produce it. Only readJobSettings reads the file or prints.
#ifndef JOB_JOB_SETTINGS_H_
#define JOB_JOB_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "job/fetch_policy.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_names.h"
#include "tiles/web_mercator.h"

class ConfParser;

struct JobSettings {
  TileApi api = TileApi::seznam;
  // The scheme of every tile URL: tile_scheme, http when absent.
  TileScheme scheme = TileScheme::http;
  std::vector<std::string> types;  // every type, then every overlay, in file order
  TileRect rect;                   // google: at the scale of zooms[0]
  // google with bbox: the area in degrees, from which each zoom's rectangle
  // is found (rect then holds that of zooms[0]).
  bool hasBox = false;
  DegreeBox box;
  std::vector<int32_t> zooms;      // ascending for seznam, descending for google
  std::string hostPattern;         // host pattern of the job's API; "{s}" takes the server number
  int fetchers = 1;                // fetchers run at once per type, 1 to MAX_FETCHERS
  FetchPolicy policy;              // how the tile service is asked
};

// Most fetchers a job may run at once.
const int MAX_FETCHERS = 8;

// Reads and validates the job. Returns 0, or prints the message of the first
// fault (no line end) and returns its exit code; *job is filled only on 0.
// For google, prints the conversion message when the corners are rescaled
// from zoom_actual, before the usability checks, whatever they find.
int readJobSettings(const ConfParser& conf, JobSettings* job);

// Drops every zoom equal to the entry directly before it, then sorts:
// ascending for seznam, descending for google.
std::vector<int32_t> normaliseZooms(TileApi api, std::vector<int32_t> zooms);

// True when the name can serve as one directory name in the job's directory:
// not empty, not "." or "..", no "/", no control byte (below 0x20, or 0x7F),
// and, since it also stands in tile URLs, no "%", "#" or "?".
bool usableTypeName(const std::string& name);

// The value of tile_scheme: exactly "http" or "https". Returns false, and
// leaves *scheme untouched, for any other text.
bool parseTileScheme(const std::string& text, TileScheme* scheme);

// True when the host pattern is not empty and holds only ASCII letters, digits
// and the characters . - : [ ] { }.
bool usableHostPattern(const std::string& pattern);

// The value of the fetchers setting: exactly one digit from 1 to
// MAX_FETCHERS and nothing else (no sign, blank or leading zero). Returns
// false, and leaves *count untouched, for any other text.
bool parseFetcherCount(const std::string& text, int* count);

// google: brings corners written at zoomActual to the scale of firstZoom:
// divided by 2^(firstZoom - zoomActual), truncating toward zero, when zoomActual
// is the smaller, else multiplied by 2^(zoomActual - firstZoom). Returns false,
// and leaves the out-parameters untouched, when the factor or a converted
// corner does not fit int32.
bool convertCorners(const TileRect& written, int32_t zoomActual, int32_t firstZoom,
                    TileRect* converted, int32_t* factor);

// The value of bbox, "W,S,E,N" in plain decimal degrees: "" and *box filled
// when it is usable, else the message that refuses it (no line end), *box
// untouched. Refused: text that is not four plain decimal numbers, a
// longitude beyond 180 or a latitude beyond 90 degrees, west not below east,
// south not below north.
std::string degreeBoxFault(const std::string& text, DegreeBox* box);

// True when nothing the phases compute for this rectangle (at the scale of
// zooms[0]) and these normalised zooms leaves int32: the extents, for google
// the factor 2^(first - last) and the rectangle scaled to the last zoom, and
// the tile count columns * rows of every zoom.
bool rangesFit(TileApi api, const TileRect& rect, const std::vector<int32_t>& zooms);
// The same for a google job with bbox: every zoom's level within
// MERCATOR_LEVEL_LIMIT and its tile count within int32.
bool boxRangesFit(const DegreeBox& box, const std::vector<int32_t>& zooms);

// Longest stored tile name the fetcher keeps as it is: wget shortens a file
// name longer than its directory's name limit (255 bytes on common file
// systems) less the 19 bytes it keeps for suffixes of its own.
const size_t TILE_NAME_LIMIT = 236;

// True when every stored tile name of the type, without its directory, is at
// most TILE_NAME_LIMIT bytes: the fetcher would shorten a longer one, and the
// packer would not find the tile. Needs ranges that rangesFit accepts.
bool tileNamesFit(const JobSettings& job, const std::string& type);

// The checks that keep a valid job from doing harm or failing part-way, each
// refused with UNSAFE_JOB after its message (no line end): the type names, the
// tile host setting (read into job->hostPattern), the fetcher count (read into
// job->fetchers; 1 when absent), the fetch policy (job->policy), the ranges (cornersFit false:
// the google conversion did not fit) and the stored tile names. Returns 0 or
// UNSAFE_JOB. The tile scheme (read into job->scheme) is checked right after
// the host setting.
int checkJobUsable(const ConfParser& conf, bool cornersFit, JobSettings* job);

#endif  // JOB_JOB_SETTINGS_H_
