#include "tiles/tile_grid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const TileApi SEZNAM = TileApi::seznam;
const TileApi GOOGLE = TileApi::google;

// Every key of the grid in cell order, as "x,y" in hexadecimal (of the value
// taken as unsigned 32-bit), cells separated by blanks.
std::string keysInOrder(TileApi api, const TileRect& rect, int32_t zoom, bool download) {
  // The loops take their bounds from tileGrid, so a wrong grid size shows here as missing or
  // surplus keys. A grid without columns or rows gives an empty string.
  TileGrid grid = tileGrid(api, rect, zoom);
  std::string keys;
  for (int32_t row = 0; row < grid.rows; ++row) {
    for (int32_t column = 0; column < grid.columns; ++column) {
      TileKey key = download ? downloadTileKey(api, rect, zoom, row, column)
                             : packageTileKey(api, rect, zoom, row, column);
      EXPECT_EQ(zoom, key.zoom);
      // The longest cell is a blank, two numbers of 8 digits and a comma, 18 characters and the
      // terminator, so nothing is cut off.
      char cell[32];
      std::snprintf(cell, sizeof cell, "%s%x,%x", keys.empty() ? "" : " ",
                    static_cast<unsigned>(key.x), static_cast<unsigned>(key.y));
      keys += cell;
    }
  }
  return keys;
}

// Seznam divides each extent by 2^(16 - zoom) and drops the remainder: at zoom 13 the span is 8,
// so an extent of 0x1f = 31 gives 3 columns and an extent of 7 gives none. The widest case has an
// extent of 0x7fffffff, the largest that still fits the int32 column count at span 1.
TEST(TileGrid, ColumnsRowsAndSpan) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    TileRect rect;
    int32_t zoom;
    int32_t columns, rows, span;
  } CASES[] = {
      {"seznam zoom 16: span 1", SEZNAM, {0x8a3, 0x56c, 0x8a5, 0x56d}, 16, 2, 1, 1},
      {"seznam zoom 13: span 8", SEZNAM, {0x800, 0x100, 0x820, 0x108}, 13, 4, 1, 8},
      {"seznam extent 0x1f at span 8", SEZNAM, {0x800, 0x100, 0x81f, 0x108}, 13, 3, 1, 8},
      {"seznam extent 7 at span 8", SEZNAM, {0x800, 0x100, 0x807, 0x108}, 13, 0, 1, 8},
      {"seznam zoom 1: span 0x8000", SEZNAM, {0, 0, 0x10000, 0x7fff}, 1, 2, 0, 0x8000},
      {"seznam rows, aligned", SEZNAM, {0x800, 0x100, 0x804, 0x110}, 14, 1, 4, 4},
      {"seznam rows, unaligned", SEZNAM, {0x800, 0x100, 0x804, 0x10e}, 14, 1, 3, 4},
      {"seznam negative corners", SEZNAM, {-0x10, -0x8, 0, 0}, 14, 4, 2, 4},
      {"seznam widest extent", SEZNAM, {-0x40000000, 0, 0x3fffffff, 1}, 16, 0x7fffffff, 1, 1},
      {"google 2 x 3", GOOGLE, {10, 20, 12, 23}, 15, 2, 3, 1},
      {"google no column", GOOGLE, {1, 1, 1, 5}, 3, 0, 4, 1},
      {"google negative zoom", GOOGLE, {-4, -2, 0, 0}, -2, 4, 2, 1},
  };
  // clang-format on
  for (const auto& c : CASES) {
    TileGrid grid = tileGrid(c.api, c.rect, c.zoom);
    EXPECT_EQ(c.columns, grid.columns) << c.label;
    EXPECT_EQ(c.rows, grid.rows) << c.label;
    // The span has a meaning for seznam only; the 1 in the google cases merely fills the column
    // and is not compared.
    if (c.api == SEZNAM) {
      EXPECT_EQ(c.span, grid.span) << c.label;
    }
  }
}

// In the unaligned case y runs from 0x100 to 0x10e at span 4, which gives 3 rows. The download
// order starts at 0x10e - 3 * 4 = 0x102 and counts up, the package order starts at 0x10e - 4 =
// 0x10a and counts down. Both name the same three tiles, and 0x100 and 0x101 stay uncovered.
TEST(TileGrid, KeysInDownloadAndPackageOrder) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    TileRect rect;
    int32_t zoom;
    const char* download;
    const char* package;
  } CASES[] = {
      {"seznam zoom 16: neighbours one apart", SEZNAM, {0x8a3, 0x56c, 0x8a6, 0x56d}, 16,
       "8a3,56c 8a4,56c 8a5,56c", "8a3,56c 8a4,56c 8a5,56c"},
      {"seznam zoom 13: columns 8 apart", SEZNAM, {0x800, 0x100, 0x81f, 0x108}, 13,
       "800,100 808,100 810,100", "800,100 808,100 810,100"},
      {"seznam aligned rows: same tiles, rows reversed", SEZNAM,
       {0x800, 0x100, 0x808, 0x110}, 14,
       "800,100 804,100 800,104 804,104 800,108 804,108 800,10c 804,10c",
       "800,10c 804,10c 800,108 804,108 800,104 804,104 800,100 804,100"},
      // The remainder next to begin_y is left out in both orders.
      {"seznam unaligned rows: download names the packaged tiles", SEZNAM,
       {0x800, 0x100, 0x804, 0x10e}, 14, "800,102 800,106 800,10a", "800,10a 800,106 800,102"},
      {"seznam negative x", SEZNAM, {-1, 0, 1, 1}, 16, "ffffffff,0 0,0", "ffffffff,0 0,0"},
      {"seznam extent below the span: no cell", SEZNAM, {0, 0, 0x7fff, 0x10000}, 1, "", ""},
      {"google: rows outer, columns inner", GOOGLE, {10, 20, 12, 23}, 15,
       "a,14 b,14 a,15 b,15 a,16 b,16", "a,14 b,14 a,15 b,15 a,16 b,16"},
      {"google negative corners", GOOGLE, {-2, -1, 0, 0}, 5, "fffffffe,ffffffff ffffffff,ffffffff",
       "fffffffe,ffffffff ffffffff,ffffffff"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.download, keysInOrder(c.api, c.rect, c.zoom, true)) << c.label;
    EXPECT_EQ(c.package, keysInOrder(c.api, c.rect, c.zoom, false)) << c.label;
  }
}

}  // namespace
