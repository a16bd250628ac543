// The tiles of a box in degrees on the Web Mercator grid: the tile numbers
// of the google service at one level. Pure arithmetic: reads no file, prints
// nothing.
#ifndef TILES_WEB_MERCATOR_H_
#define TILES_WEB_MERCATOR_H_

#include <cstdint>

#include "tiles/tile_grid.h"

// A box in decimal degrees, WGS 84: west < east, south < north.
struct DegreeBox {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};

// The latitude where the square Web Mercator world ends, north and south.
const double MERCATOR_LATITUDE_LIMIT = 85.0511287798;

// The highest level whose world, 2^level tiles a side, fits int32.
const int32_t MERCATOR_LEVEL_LIMIT = 30;

// The Web Mercator level of a google zoom: 17 - zoom, so that zoom 16 is
// level 1, the coarsest grid the service takes, and each smaller zoom a
// level finer.
int64_t mercatorLevel(int32_t googleZoom);

// The tile column at `level` where the longitude lies: (lon + 180) / 360 *
// 2^level, a fraction; 0 is the west edge of the world.
double tileColumnAt(double longitude, int32_t level);
// The tile row at `level` where the latitude lies, counted from the north
// edge of the world: (1 - ln(tan(lat) + sec(lat)) / pi) / 2 * 2^level, the
// latitude clamped to +-MERCATOR_LATITUDE_LIMIT first.
double tileRowAt(double latitude, int32_t level);

// The tiles covering the box at `level` (0 to MERCATOR_LEVEL_LIMIT): begin
// = floor(value + 1e-9), end = ceil(value - 1e-9), so that an edge lying on
// a tile line takes no tile it only touches; each clamped to the world, 0 to
// 2^level. x runs from west to east, y from north to south. A box thinner
// than that margin on a tile line still gets the one tile beside it.
TileRect degreeBoxTiles(const DegreeBox& box, int32_t level);

// The box in degrees that the tiles of `rect` at `level` cover: the inverse
// of tileColumnAt and tileRowAt at the tile lines.
DegreeBox tilesDegreeBox(const TileRect& rect, int32_t level);

#endif  // TILES_WEB_MERCATOR_H_
