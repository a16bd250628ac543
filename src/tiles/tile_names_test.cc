/*
 * Checks that tile names, hosts and URLs are built to the byte, and that stored names are read
 * back to a key or to a grid cell. Four of the five tests run a table of cases in one loop and
 * label each expectation, so that a failure names its case. The first three tests build text from
 * a key. The fourth parses names and hands each accepted one back to the builder, and the last
 * takes a name through a grid to a cell number. The tests share no state.
 */
#include "tiles/tile_names.h"

#include <gtest/gtest.h>

namespace {

// Seznam names spell the 32 bits as unsigned, so x = -1 becomes ffffffff and INT32_MIN becomes
// 80000000, each with 000 after it. Google names keep the minus sign in decimal. A zero still gets
// one digit, which makes y = 0 read 0000.
TEST(TileNames, StoredNamesAndUrls) {
  // clang-format off
  const struct {
    TileApi api;
    // Given as x, y, zoom, while a seznam name puts the zoom first: {0x8a3, 0x56c, 14} is
    // 14_8a3000_56c000.
    TileKey key;
    const char* name;
    const char* url;  // host pattern "h{s}.test:81", server number 2
  } CASES[] = {
      {TileApi::seznam, {0x8a3, 0x56c, 14}, "t/14_8a3000_56c000",
       "http://h2.test:81/t/14_8a3000_56c000"},
      {TileApi::seznam, {-1, 0, 16}, "t/16_ffffffff000_0000",
       "http://h2.test:81/t/16_ffffffff000_0000"},
      {TileApi::seznam, {INT32_MIN, 0x7fffffff, 1}, "t/1_80000000000_7fffffff000",
       "http://h2.test:81/t/1_80000000000_7fffffff000"},
      {TileApi::google, {17, 9, 5}, "t/v=t&x=17&y=9&zoom=5",
       "http://h2.test:81/mt/v=t&x=17&y=9&zoom=5"},
      {TileApi::google, {-3, -4, -2}, "t/v=t&x=-3&y=-4&zoom=-2",
       "http://h2.test:81/mt/v=t&x=-3&y=-4&zoom=-2"},
      {TileApi::google, {INT32_MIN, 0, 16}, "t/v=t&x=-2147483648&y=0&zoom=16",
       "http://h2.test:81/mt/v=t&x=-2147483648&y=0&zoom=16"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.name, tileFileName(c.api, "t", c.key)) << c.name;
    EXPECT_EQ(c.url, tileUrl(c.api, TileScheme::http, "h{s}.test:81", "t", c.key, 2)) << c.name;
    // https changes the scheme alone: host, path and stored name stay.
    EXPECT_EQ("https://" + std::string(c.url).substr(7),
              tileUrl(c.api, TileScheme::https, "h{s}.test:81", "t", c.key, 2))
        << c.name;
  }
}

// The type goes in without escaping: a blank stays a blank even in the URL. For google it stands
// twice in the stored name, as the directory and after v=.
TEST(TileNames, TypeNameVerbatim) {
  EXPECT_EQ("base-m 2/15_0000_0000", tileFileName(TileApi::seznam, "base-m 2", {0, 0, 15}));
  EXPECT_EQ("http://m1.example/base-m 2/15_0000_0000",
            tileUrl(TileApi::seznam, TileScheme::http, "m{s}.example", "base-m 2", {0, 0, 15}, 1));
  EXPECT_EQ("m@2/v=m@2&x=0&y=1&zoom=2", tileFileName(TileApi::google, "m@2", {0, 1, 2}));
}

// Text that is not a whole {s} passes through. In {{s}} the match starts at the second brace, so
// the outer pair stays around the number. A pattern without a place ignores the server number.
TEST(TileNames, ServerNumberChangesOnlyTheHost) {
  // clang-format off
  const struct {
    const char* pattern;
    int serverNumber;
    const char* host;
  } CASES[] = {
      {"m{s}.mapserver.mapy.cz", 4, "m4.mapserver.mapy.cz"},
      {"mt{s}.google.com", 0, "mt0.google.com"},
      {"{s}{s}.a{s}", 3, "33.a3"},
      {"127.0.0.1:8080", 1, "127.0.0.1:8080"},
      {"[::1]:81", 2, "[::1]:81"},
      {"{s", 2, "{s"},
      {"{{s}}", 1, "{1}"},
  };
  // clang-format on
  for (const auto& c : CASES) EXPECT_EQ(c.host, tileHost(c.pattern, c.serverNumber)) << c.pattern;
  TileKey key{0x8a3, 0x56c, 14};
  EXPECT_EQ("http://m1.x/t/14_8a3000_56c000",
            tileUrl(TileApi::seznam, TileScheme::http, "m{s}.x", "t", key, 1));
  EXPECT_EQ("https://m4.x/t/14_8a3000_56c000",
            tileUrl(TileApi::seznam, TileScheme::https, "m{s}.x", "t", key, 4));
}

// Names are refused in two steps. Some fail while the numbers are read: nine hexadecimal digits,
// or a third part, whose underscore lands among the y digits. Others give numbers but are not what
// the builder spells: 0a reads as 10, which is written a000, so 16_0a000_0000 is refused.
TEST(TileNames, NamesParsedBackToTheirKeys) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    const char* name;
    bool parsed;
    TileKey key;
  } CASES[] = {
      {"seznam", TileApi::seznam, "14_8a3000_56c000", true, {0x8a3, 0x56c, 14}},
      {"seznam zero", TileApi::seznam, "16_0000_0000", true, {0, 0, 16}},
      {"seznam all bits", TileApi::seznam, "1_80000000000_7fffffff000", true,
       {INT32_MIN, 0x7fffffff, 1}},
      {"seznam -1", TileApi::seznam, "16_ffffffff000_0000", true, {-1, 0, 16}},
      {"seznam negative zoom", TileApi::seznam, "-2_1000_1000", true, {1, 1, -2}},
      {"seznam nine digits", TileApi::seznam, "16_100000000000_0000", false, {}},
      {"seznam upper case", TileApi::seznam, "16_A000_0000", false, {}},
      {"seznam leading zero", TileApi::seznam, "16_0a000_0000", false, {}},
      {"seznam no 000", TileApi::seznam, "16_a_b", false, {}},
      {"seznam 001", TileApi::seznam, "16_a001_b000", false, {}},
      {"seznam zoom 07", TileApi::seznam, "07_a000_b000", false, {}},
      {"seznam zoom past int32", TileApi::seznam, "2147483648_a000_b000", false, {}},
      {"seznam third part", TileApi::seznam, "16_a000_b000_c000", false, {}},
      {"seznam with a type", TileApi::seznam, "t/16_a000_b000", false, {}},
      {"seznam empty", TileApi::seznam, "", false, {}},
      {"google", TileApi::google, "v=t&x=17&y=9&zoom=5", true, {17, 9, 5}},
      {"google negative", TileApi::google, "v=t&x=-1&y=-2147483648&zoom=0", true,
       {-1, INT32_MIN, 0}},
      {"google another type", TileApi::google, "v=u&x=17&y=9&zoom=5", false, {}},
      {"google plus sign", TileApi::google, "v=t&x=+17&y=9&zoom=5", false, {}},
      {"google leading zero", TileApi::google, "v=t&x=017&y=9&zoom=5", false, {}},
      {"google past int32", TileApi::google, "v=t&x=2147483648&y=9&zoom=5", false, {}},
      {"google no zoom", TileApi::google, "v=t&x=17&y=9", false, {}},
      {"google more after", TileApi::google, "v=t&x=17&y=9&zoom=5&s=1", false, {}},
      {"google in the seznam form", TileApi::google, "5_11000_9000", false, {}},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // Starts from a key that no accepted case yields, so a refused name that still wrote to it
    // would show.
    TileKey key{7, 7, 7};
    EXPECT_EQ(c.parsed, parseTileFileName(c.api, "t", c.name, &key)) << c.label;
    const TileKey expected = c.parsed ? c.key : TileKey{7, 7, 7};
    EXPECT_EQ(expected.x, key.x) << c.label;
    EXPECT_EQ(expected.y, key.y) << c.label;
    EXPECT_EQ(expected.zoom, key.zoom) << c.label;
    // Every name parsed is the name the builder gives for its key.
    if (c.parsed) {
      EXPECT_EQ(std::string("t/") + c.name, tileFileName(c.api, "t", key)) << c.label;
    }
  }
}

// Seznam cells count from the top row: 15_804000_100000 has dx 4, column 2, and dy 0x104 - 0x100 =
// 4, row 4 / 2 - 1 = 1, so cell 1 * 3 + 2 = 5. At x 0x801 dx is 1, no multiple of the span, and at
// y 0x104 dy is 0, so neither is a cell. Google rows count up from begin_y.
TEST(TileNames, NamesStandForTheCellsThePackerLooksFor) {
  // seznam zoom 15 (span 2) over x 0x800..0x806, y 0x100..0x104: 3 x 2 cells,
  // row 0 at y 0x102. google zoom 5 over x 10..13, y 20..22: 3 x 2 cells.
  const TileRect SEZNAM = {0x800, 0x100, 0x806, 0x104};
  const TileRect GOOGLE = {10, 20, 13, 22};
  // Shows that fffffffe is taken as -2: its distance from -4 is 2, hence column 2 of the top row.
  const TileRect NEGATIVE = {-4, 0x100, 0, 0x102};
  const struct {
    const char* label;
    TileApi api;
    TileRect rect;
    int32_t zoom;
    const char* name;
    int64_t cell;  // -1: no cell
  } CASES[] = {
      {"seznam top left", TileApi::seznam, SEZNAM, 15, "15_800000_102000", 0},
      {"seznam bottom right", TileApi::seznam, SEZNAM, 15, "15_804000_100000", 5},
      {"seznam between two cells", TileApi::seznam, SEZNAM, 15, "15_801000_102000", -1},
      {"seznam past the last column", TileApi::seznam, SEZNAM, 15, "15_806000_102000", -1},
      {"seznam above the grid", TileApi::seznam, SEZNAM, 15, "15_800000_104000", -1},
      {"seznam another zoom", TileApi::seznam, SEZNAM, 15, "16_800000_102000", -1},
      {"seznam upper-case digits", TileApi::seznam, SEZNAM, 15, "15_80A000_102000", -1},
      {"seznam leading zero", TileApi::seznam, SEZNAM, 15, "15_0800000_102000", -1},
      {"seznam negative x", TileApi::seznam, NEGATIVE, 16, "16_fffffffe000_101000", 2},
      {"seznam no name", TileApi::seznam, SEZNAM, 15, "", -1},
      {"google top left", TileApi::google, GOOGLE, 5, "v=t&x=10&y=20&zoom=5", 0},
      {"google last", TileApi::google, GOOGLE, 5, "v=t&x=12&y=21&zoom=5", 5},
      {"google another type", TileApi::google, GOOGLE, 5, "v=u&x=10&y=20&zoom=5", -1},
      {"google another zoom", TileApi::google, GOOGLE, 5, "v=t&x=10&y=20&zoom=6", -1},
      {"google outside", TileApi::google, GOOGLE, 5, "v=t&x=13&y=20&zoom=5", -1},
      {"google plus sign", TileApi::google, GOOGLE, 5, "v=t&x=+10&y=20&zoom=5", -1},
  };
  for (const auto& c : CASES) {
    // Must come from the same rectangle and zoom as the call below, which takes the span, rows and
    // columns from it.
    const TileGrid grid = tileGrid(c.api, c.rect, c.zoom);
    int64_t cell = -1;
    const bool found = cellOfTileName(c.api, "t", c.rect, c.zoom, grid, c.name, &cell);
    EXPECT_EQ(c.cell >= 0, found) << c.label;
    if (found) {
      EXPECT_EQ(c.cell, cell) << c.label;
    }
  }
}

}  // namespace
