#include "tiles/tile_grid.h"

namespace {

// 2^exponent for the small, non-negative exponents a validated job produces.
int64_t powerOfTwo(int64_t exponent) { return int64_t{1} << exponent; }

// seznam: side of one tile of `zoom` in zoom-16 units.
int64_t seznamSpan(int32_t zoom) { return powerOfTwo(16 - int64_t{zoom}); }

}  // namespace

TileGrid tileGrid(TileApi api, const TileRect& rect, int32_t zoom) {
  TileGrid grid;
  int64_t extentX = int64_t{rect.end_x} - rect.begin_x;
  int64_t extentY = int64_t{rect.end_y} - rect.begin_y;
  if (api == TileApi::seznam) {
    int64_t span = seznamSpan(zoom);
    grid.span = static_cast<int32_t>(span);
    // A remainder narrower than one tile is covered by no cell.
    grid.columns = static_cast<int32_t>(extentX / span);
    grid.rows = static_cast<int32_t>(extentY / span);
  } else {
    grid.columns = static_cast<int32_t>(extentX);
    grid.rows = static_cast<int32_t>(extentY);
  }
  return grid;
}

TileKey downloadTileKey(TileApi api, const TileRect& rect, int32_t zoom, int32_t row,
                        int32_t column) {
  if (api == TileApi::google) return packageTileKey(api, rect, zoom, row, column);
  // Rows count upward and end at end_y, so that the uncovered remainder lies
  // next to begin_y and the list names exactly the tiles the packages hold.
  TileGrid grid = tileGrid(api, rect, zoom);
  int64_t span = grid.span;
  TileKey key;
  key.x = static_cast<int32_t>(rect.begin_x + column * span);
  key.y = static_cast<int32_t>(rect.end_y - (int64_t{grid.rows} - row) * span);
  key.zoom = zoom;
  return key;
}

TileKey packageTileKey(TileApi api, const TileRect& rect, int32_t zoom, int32_t row,
                       int32_t column) {
  TileKey key;
  key.zoom = zoom;
  if (api == TileApi::seznam) {
    int64_t span = seznamSpan(zoom);
    key.x = static_cast<int32_t>(rect.begin_x + column * span);
    key.y = static_cast<int32_t>(rect.end_y - (int64_t{row} + 1) * span);
  } else {
    key.x = static_cast<int32_t>(int64_t{rect.begin_x} + column);
    key.y = static_cast<int32_t>(int64_t{rect.begin_y} + row);
  }
  return key;
}
