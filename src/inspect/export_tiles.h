// The tiles an export takes from one zoom of a google job: its verified
// package chain walked in package order, with the cells left out counted by
// why. Reads packages only through the package reader; prints nothing.
#ifndef INSPECT_EXPORT_TILES_H_
#define INSPECT_EXPORT_TILES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "inspect/export_metadata.h"
#include "package/package_reader.h"
#include "tiles/tile_grid.h"
#include "tiles/tile_image.h"

// One zoom of a type, its chain open for reading.
struct ExportZoom {
  int32_t zoom = 0;   // google zoom
  int32_t level = 0;  // Web Mercator level, 17 - zoom
  TileRect rect;      // at this zoom's scale
  TileGrid grid;
  PackedChain chain;
};

// What the walks found, summed over the zooms.
struct ExportCounts {
  int64_t tiles = 0;         // tiles exported (each place once)
  int64_t emptyCells = 0;    // cells of length 0: tiles that do not exist
  int64_t outsideWorld = 0;  // non-empty cells with x or y outside 0 to 2^level - 1
  int64_t notImages = 0;     // non-empty cells that are no whole PNG, JPEG or WebP image
  FormatCounts formats;
};

// One tile handed on by a walk. y runs from the top.
struct ExportTile {
  int64_t cell = 0;
  int64_t x = 0;
  int64_t y = 0;
  const std::string* bytes = nullptr;
  TileFormat format = TileFormat::unknown;
};

enum class WalkEnd {
  done,
  readFailed,  // a tile of the chain could not be read
  stopped,     // a signal asked to stop
  refused,     // `use` returned false
};

// Calls `use` for every tile of the zoom that exists, lies in the world and
// is a whole PNG, JPEG or WebP image, in package order, and counts the rest.
// Stops at the first false from `use`, and between tiles when a signal asks.
WalkEnd walkZoomTiles(const ExportZoom& zoom, ExportCounts* counts,
                      const std::function<bool(const ExportTile&)>& use);

// Whether the bytes are a tile either format takes; *format gets its format.
bool exportableTile(const std::string& bytes, TileFormat* format);

#endif  // INSPECT_EXPORT_TILES_H_
