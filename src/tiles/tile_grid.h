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

TileGrid tileGrid(TileApi api, const TileRect& rect, int32_t zoom);
TileKey downloadTileKey(TileApi api, const TileRect& rect, int32_t zoom, int32_t row,
                        int32_t column);
TileKey packageTileKey(TileApi api, const TileRect& rect, int32_t zoom, int32_t row,
                       int32_t column);

// google only: multiplies the rectangle by 2^(zoom - nextZoom).
void scaleToNextZoom(TileRect* rect, int32_t zoom, int32_t nextZoom);
// google only: divides the rectangle by 2^(firstZoom - lastZoom).
void restoreFirstZoom(TileRect* rect, int32_t firstZoom, int32_t lastZoom);

#endif  // TILES_TILE_GRID_H_
