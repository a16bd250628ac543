/*
 * Checks the step from degrees to tile rectangles in three ways: against fixed tables, by turning
 * tile lines into degrees and back, and against an npm package run under node. Rectangles are
 * compared as text made by rectText, which lets the last test hold all its results against the
 * script's output as one string. That test draws random boxes, keeps those clear of tile lines,
 * and is skipped or failed with a message when the package is absent.
 */
#include "tiles/web_mercator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "util/external_program.h"
#include "util/test_util.h"

namespace {

// The script in the last test prints this same form, so the two have to change together.
std::string rectText(const TileRect& rect) {
  return "x " + std::to_string(rect.begin_x) + "-" + std::to_string(rect.end_x) + " y " +
         std::to_string(rect.begin_y) + "-" + std::to_string(rect.end_y);
}

// Zoom -14 gives 31, one past MERCATOR_LEVEL_LIMIT: the conversion refuses nothing, so the level
// has to be checked before it is used for tiles.
TEST(WebMercator, LevelOfAGoogleZoom) {
  EXPECT_EQ(1, mercatorLevel(16));
  EXPECT_EQ(12, mercatorLevel(5));
  EXPECT_EQ(17, mercatorLevel(0));
  EXPECT_EQ(31, mercatorLevel(-14));
}

// Prague at level 12 has its west edge at (14.22 + 180) / 360 * 4096 = 2209.79, floor 2209, and
// its east edge at 2215.37, ceiling 2216. A box thinner than the margin on a line gets begin equal
// to end and is widened by one tile: eastward at column 2, but westward at column 4 of level 2,
// where the world ends.
TEST(WebMercator, BoxesAtALevel) {
  // Ends are exclusive: "x 2209-2216" is the columns 2209 to 2215.
  // clang-format off
  const struct {
    const char* label;
    DegreeBox box;  // west, south, east, north
    int32_t level;
    const char* tiles;
  } CASES[] = {
      {"Prague, level 12", {14.22, 49.94, 14.71, 50.18}, 12, "x 2209-2216 y 1385-1391"},
      {"Prague, level 10", {14.22, 49.94, 14.71, 50.18}, 10, "x 552-554 y 346-348"},
      {"Prague, level 7", {14.22, 49.94, 14.71, 50.18}, 7, "x 69-70 y 43-44"},
      {"the whole world", {-180, -90, 180, 90}, 3, "x 0-8 y 0-8"},
      {"the world at the clamp latitude", {-180, -85.0511287798, 180, 85.0511287798}, 5,
       "x 0-32 y 0-32"},
      {"beyond the clamp latitude", {-10, 86, 10, 89.5}, 4, "x 7-9 y 0-1"},
      {"edges on tile lines take no touched tile", {-90, 0, 90, 66.51326044311186}, 2,
       "x 1-3 y 1-2"},
      {"edges on lines at the world's corner", {0, -85.0511287798, 180, 0}, 1, "x 1-2 y 1-2"},
      {"a box inside one tile", {14.33, 50.07, 14.38, 50.09}, 12, "x 2211-2212 y 1387-1388"},
      {"a box across the prime meridian", {-0.5, 51.3, 0.3, 51.7}, 8, "x 127-129 y 84-86"},
      {"a box thinner than the margin on a line", {0, 10, 1e-12, 20}, 2, "x 2-3 y 1-2"},
      {"the east edge of the world, thinner than the margin", {180 - 1e-13, 10, 180, 20}, 2,
       "x 3-4 y 1-2"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.tiles, rectText(degreeBoxTiles(c.box, c.level))) << c.label;
  }
}

TEST(WebMercator, TileLinesBackToDegrees) {
  const struct {
    TileRect rect;
    int32_t level;
    DegreeBox box;
  } CASES[] = {
      {{0, 0, 1, 1}, 0, {-180, -MERCATOR_LATITUDE_LIMIT, 180, MERCATOR_LATITUDE_LIMIT}},
      {{1, 1, 2, 2}, 1, {0, -MERCATOR_LATITUDE_LIMIT, 180, 0}},
      {{1, 1, 3, 2}, 2, {-90, 0, 90, 66.51326044311186}},
  };
  for (const auto& c : CASES) {
    DegreeBox box = tilesDegreeBox(c.rect, c.level);
    // A tolerance is needed because the latitude limit is a rounded constant, while the edge is
    // computed through sinh and atan.
    EXPECT_NEAR(c.box.west, box.west, 1e-9) << rectText(c.rect);
    EXPECT_NEAR(c.box.south, box.south, 1e-9) << rectText(c.rect);
    EXPECT_NEAR(c.box.east, box.east, 1e-9) << rectText(c.rect);
    EXPECT_NEAR(c.box.north, box.north, 1e-9) << rectText(c.rect);
    // And the tiles of that box are the rectangle again.
    EXPECT_EQ(rectText(c.rect), rectText(degreeBoxTiles(box, c.level)));
  }
}

// A box whose every edge lies at least a hundredth of a tile from a tile line
// at each level: there the package's whole-pixel rounding cannot move an edge
// across a line.
bool clearOfTileLines(const DegreeBox& box, const std::vector<int32_t>& levels) {
  for (int32_t level : levels) {
    for (double value : {tileColumnAt(box.west, level), tileColumnAt(box.east, level),
                         tileRowAt(box.south, level), tileRowAt(box.north, level)}) {
      // The fraction of a tile past the line before it; values near 0 and near 1 are both close to
      // a line.
      const double offset = value - std::floor(value);
      if (offset < 0.01 || offset > 0.99) return false;
    }
  }
  return true;
}

// The same boxes and levels through the npm package @mapbox/sphericalmercator
// (its xyz(bbox, level), whose max is the last tile, so end = max + 1), found
// with node on NODE_PATH.
TEST(WebMercator, AsTheSphericalMercatorPackage) {
  NEED_PROGRAM("node", "nodejs");
  const std::vector<int32_t> LEVELS = {3, 11, 16};
  // The fixed seed gives the same boxes on each run with one standard library; the distributions
  // may differ between libraries.
  std::mt19937 random(20260103);
  std::uniform_real_distribution<double> longitude(-179.9, 179.9), latitude(-80, 80);
  std::uniform_real_distribution<double> size(0.001, 40);
  std::vector<DegreeBox> boxes;
  while (boxes.size() < 20) {
    DegreeBox box;
    box.west = longitude(random);
    box.south = latitude(random);
    // A box cut here ends at column 2^level exactly, offset 0, so clearOfTileLines turns it down
    // and another is drawn.
    box.east = std::min(box.west + size(random), 180.0);
    box.north = std::min(box.south + size(random) / 2, 85.0);
    if (clearOfTileLines(box, LEVELS)) boxes.push_back(box);
  }
  std::string input, expected;
  char line[200];
  for (const DegreeBox& box : boxes) {
    for (int32_t level : LEVELS) {
      // 17 significant digits bring a double back unchanged, so node works on the very same edges.
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %d\n", box.west, box.south,
                    box.east, box.north, level);
      input += line;
      expected += rectText(degreeBoxTiles(box, level)) + "\n";
    }
  }
  const std::string SCRIPT =
      "let m;"
      "try { m = require('@mapbox/sphericalmercator'); } catch (e) {"
      "  process.stdout.write('missing'); process.exit(3); }"
      "const sm = new m.SphericalMercator({size: 256});"
      "let out = '';"
      "for (const line of require('fs').readFileSync(0, 'utf8').trim().split('\\n')) {"
      "  const v = line.split(' ').map(Number);"
      "  const t = sm.xyz([v[0], v[1], v[2], v[3]], v[4]);"
      "  out += `x ${t.minX}-${t.maxX + 1} y ${t.minY}-${t.maxY + 1}\\n`;"
      "}"
      "process.stdout.write(out);";
  RunOptions options;
  options.input = input;
  RunResult result = runProgram({"node", "-e", SCRIPT}, options);
  // Status and text are both asked for, so that some other failure with status 3 is reported as an
  // error below and not as an absent package.
  if (result.exitCode == 3 && result.out == "missing") {
    const std::string message =
        "the npm package @mapbox/sphericalmercator is not on NODE_PATH (npm install --prefix "
        "DIR @mapbox/sphericalmercator, then NODE_PATH=DIR/node_modules)";
    if (externalProgramRequired("node"))
      FAIL() << message << ", and TESSERA_REQUIRE_NODE=1 asks for it";
    GTEST_SKIP() << message << "; skipped (set TESSERA_REQUIRE_NODE=1 to fail instead)";
  }
  ASSERT_EQ(0, result.exitCode) << result.err;
  EXPECT_EQ(expected, result.out) << input;
}

}  // namespace
