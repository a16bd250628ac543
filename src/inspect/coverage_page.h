// The coverage page of tessera-inspect --job DIR --html FILE: one
// self-contained HTML page (inline style and script, no network, no font or
// file of its own). At its top a summary: the job, the share done, the counts
// by state, the next step in words with a link to every zoom that has
// failures, when and from which folder the page was written; then a legend
// that stays in view while scrolling. Per map type and zoom one picture, one
// cell per tile in package order (row 0 at the top): where the zoom's tile
// images fit the page's image budget they are drawn as a mosaic with the
// state over it (a packed tile shows as it is, a stored one in a frame of its
// colour, a missing one in its state's colour), else the state alone. The
// picture fits the window's width and shows its own pixels at a click; the
// tile's name and state show where the pointer rests. States travel as one
// run-length coded string per zoom (a letter per state, then the run's length
// in base 36 when above 1), so a large job costs at most a byte per tile.
//
// The page is written in pieces to a sink as it is composed: memory stays
// independent of the tile count but for the zoom's own state, and the image
// budget bounds what is read. Pure composition: the sink and the loader are
// the caller's.
#ifndef INSPECT_COVERAGE_PAGE_H_
#define INSPECT_COVERAGE_PAGE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "inspect/job_status.h"
#include "inspect/job_status_text.h"

// The largest zoom that gets a mosaic, in tiles.
const int64_t MOSAIC_TILE_LIMIT = 65536;
// The bytes of tile images (as they stand in the page, base64) a page holds
// unless told otherwise; the zooms with the most tiles go without first.
const int64_t DEFAULT_PAGE_IMAGE_BYTES = int64_t{16} << 20;

// Colours of the states, as CSS "#rrggbb", in TileState order. Told apart
// also with deuteranopia and protanopia, and by lightness.
extern const char* const STATE_COLOURS[TILE_STATE_COUNT];
// What the page and the pointer call each state, in TileState order.
extern const char* const STATE_NAMES[TILE_STATE_COUNT];

// The side of one cell of the state picture in pixels for a grid whose
// longer side has `cells` cells: 768 / cells, within 1 and 32. From 4 pixels
// on, the last row and column of each cell stay blank as a grid line; from
// 12 on each state but packed also carries its pattern.
int32_t coverageCellPixels(int64_t cells);
// The side of one tile of the mosaic: 1024 / cells, within 4 and 256.
int32_t mosaicTilePixels(int64_t cells);

// The run-length code of a zoom's states.
std::string stateRuns(const ZoomStatus& zoom);

// The next step in words, from the job's counts: fetch what failed (with
// the reason most of them share) or is not yet fetched, else pack what is
// stored, else nothing.
std::string nextStepText(const StatusCounts& counts);

// The bytes of one tile's image (empty when there is none).
using TileLoader =
    std::function<std::string(const TypeStatus& type, const ZoomStatus& zoom, int64_t cell)>;
// Takes the page piece by piece, in order.
using PageSink = std::function<void(const std::string& piece)>;

struct PageSettings {
  std::string writtenAt;  // when the page was written, as the page shows it
  std::string folder;     // the job folder
  std::string version;    // of tessera-inspect
  int64_t imageBytes = DEFAULT_PAGE_IMAGE_BYTES;  // the page's image budget
  int32_t refreshSeconds = 0;  // the page reloads itself this often; 0: never
};

// Writes the whole page to `sink`.
void writeCoveragePage(const JobStatus& job, const TileLoader& loadTile,
                       const PageSettings& settings, const PageSink& sink);

// The whole page as one string (for tests and small jobs).
std::string coveragePage(const JobStatus& job, const TileLoader& loadTile,
                         const PageSettings& settings = PageSettings());

#endif  // INSPECT_COVERAGE_PAGE_H_
