// Which tiles a job covers at one zoom, and the key of every grid cell in
// download and package order. Tile arithmetic only: reads no file, prints nothing.
#ifndef TILES_TILE_GRID_H_
#define TILES_TILE_GRID_H_

#include <cstdint>

enum class TileApi { seznam = 0, google = 1 };

// The job rectangle: begin values inclusive, end values exclusive.
struct TileRect {
  int32_t begin_x = 0;
  int32_t begin_y = 0;
  int32_t end_x = 0;
  int32_t end_y = 0;
};

struct TileKey {
  int32_t x = 0;
  int32_t y = 0;
  int32_t zoom = 0;
};

// Cells are numbered row by row: index = row * columns + column.
struct TileGrid {
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t span = 1;  // seznam: side of one tile in zoom-16 units
};

// The inputs are those of a validated job (seznam zooms 1 to 16, every extent,
// scaled corner and factor within int32); nothing here checks them again.

// The grid of one zoom. seznam: the extents divided by the span, truncated, so
// a remainder narrower than one tile is covered by no cell. google: the extents
// of the rectangle as scaled for this zoom.
TileGrid tileGrid(TileApi api, const TileRect& rect, int32_t zoom);
// Key of a cell in the order of the download list. seznam rows run upward and
// end at end_y, so that they name exactly the tiles of packageTileKey.
TileKey downloadTileKey(TileApi api, const TileRect& rect, int32_t zoom, int32_t row,
                        int32_t column);
// Key of a cell in package order. seznam: row 0 is the top row (y = end_y -
// span) and rows run downward. google: the same as the download order.
TileKey packageTileKey(TileApi api, const TileRect& rect, int32_t zoom, int32_t row,
                       int32_t column);

#endif  // TILES_TILE_GRID_H_
