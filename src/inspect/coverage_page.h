// The coverage page of tessera-inspect --job DIR --html FILE: one
// self-contained HTML page (inline style and script, no network, no font or
// file of its own) that draws, per map type and zoom, one cell per tile in
// package order (row 0 at the top) coloured by the tile's state, with a
// legend and the counts; the tile's name shows where the pointer rests. A
// zoom of at most MOSAIC_TILE_LIMIT tiles also gets a mosaic of the tiles'
// own images (as data: URIs, each distinct image once), missing tiles in
// their state's colour. The states travel as one run-length coded string per
// zoom (a letter per state, then the run's length in base 36 when above 1),
// so a large job costs at most a byte per tile. Pure string composition.
#ifndef INSPECT_COVERAGE_PAGE_H_
#define INSPECT_COVERAGE_PAGE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "inspect/job_status.h"

// The largest zoom that gets a mosaic, in tiles.
const int64_t MOSAIC_TILE_LIMIT = 4096;
// The most bytes of tile images one page holds; later zooms get no mosaic.
const int64_t MOSAIC_BYTES_LIMIT = int64_t{64} << 20;

// Colours of the states, as CSS "#rrggbb", in TileState order.
extern const char* const STATE_COLOURS[TILE_STATE_COUNT];

// The side of one cell of the coverage picture in CSS pixels for a grid
// whose longer side has `cells` cells: 768 / cells, within 1 and 32. From 4
// pixels on, the last row and column of each cell stay blank as a grid line.
int32_t coverageCellPixels(int64_t cells);
// The side of one tile of the mosaic: 1024 / cells, within 4 and 256.
int32_t mosaicTilePixels(int64_t cells);

// The run-length code of a zoom's states.
std::string stateRuns(const ZoomStatus& zoom);

// The bytes of one tile's image (empty when there is none).
using TileLoader =
    std::function<std::string(const TypeStatus& type, const ZoomStatus& zoom, int64_t cell)>;

// The whole page.
std::string coveragePage(const JobStatus& job, const TileLoader& loadTile);

#endif  // INSPECT_COVERAGE_PAGE_H_
