#include "tiles/web_mercator.h"

#include <algorithm>
#include <cmath>

namespace {

const double PI = 3.14159265358979323846;

// How far inside a tile line a value must lie to take the tile beyond it.
const double EDGE_MARGIN = 1e-9;

double worldSide(int32_t level) { return std::ldexp(1.0, level); }

int32_t worldTiles(int32_t level) { return int32_t{1} << level; }

// A whole number of tiles, held within 0 to 2^level.
int32_t clampToWorld(double value, int32_t level) {
  if (value < 0) return 0;
  if (value > worldSide(level)) return worldTiles(level);
  return static_cast<int32_t>(value);
}

// The begin and end of one axis: [low, high) in tiles, never crossing.
void axisTiles(double low, double high, int32_t level, int32_t* begin, int32_t* end) {
  *begin = clampToWorld(std::floor(low + EDGE_MARGIN), level);
  *end = clampToWorld(std::ceil(high - EDGE_MARGIN), level);
  // Both margins together can close a box thinner than them on a tile line.
  if (*end <= *begin) {
    if (*begin < worldTiles(level)) {
      *end = *begin + 1;
    } else {
      *begin = *end - 1;
    }
  }
}

}  // namespace

int64_t mercatorLevel(int32_t googleZoom) { return 17 - int64_t{googleZoom}; }

double tileColumnAt(double longitude, int32_t level) {
  return (longitude + 180.0) / 360.0 * worldSide(level);
}

double tileRowAt(double latitude, int32_t level) {
  const double clamped =
      std::min(std::max(latitude, -MERCATOR_LATITUDE_LIMIT), MERCATOR_LATITUDE_LIMIT);
  const double phi = clamped * PI / 180.0;
  return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / PI) / 2.0 * worldSide(level);
}

TileRect degreeBoxTiles(const DegreeBox& box, int32_t level) {
  TileRect rect;
  axisTiles(tileColumnAt(box.west, level), tileColumnAt(box.east, level), level, &rect.begin_x,
            &rect.end_x);
  // Rows count from the north: the north edge begins, the south edge ends.
  axisTiles(tileRowAt(box.north, level), tileRowAt(box.south, level), level, &rect.begin_y,
            &rect.end_y);
  return rect;
}

DegreeBox tilesDegreeBox(const TileRect& rect, int32_t level) {
  const double side = worldSide(level);
  auto longitude = [side](int32_t x) { return x / side * 360.0 - 180.0; };
  auto latitude = [side](int32_t y) {
    return std::atan(std::sinh(PI * (1.0 - 2.0 * y / side))) * 180.0 / PI;
  };
  DegreeBox box;
  box.west = longitude(rect.begin_x);
  box.east = longitude(rect.end_x);
  box.north = latitude(rect.begin_y);
  box.south = latitude(rect.end_y);
  return box;
}
