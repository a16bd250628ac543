/*
 * Turns each entry of zoomList into one line of text and compares whole lists, so order, length,
 * corners and grid are checked together. One table covers rectangles given as corners for both
 * apis; a separate test covers the degree box, where each zoom is computed afresh.
 */
#include "job/zoom_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const TileApi SEZNAM = TileApi::seznam;
const TileApi GOOGLE = TileApi::google;

std::string entryText(const ZoomEntry& entry) {
  const TileRect& rect = entry.rect;
  return std::to_string(entry.zoom) + ": " + std::to_string(rect.begin_x) + "," +
         std::to_string(rect.begin_y) + " " + std::to_string(rect.end_x) + "," +
         std::to_string(rect.end_y) + " " + std::to_string(entry.grid.columns) + "x" +
         std::to_string(entry.grid.rows);
}

// The ends are exclusive, so for google 10 to 12 is 2 columns. For seznam the rectangle stays and
// the grid changes: a width of 32 gives 4 columns at zoom 13, 8 units each, and 32 columns at zoom
// 16, 1 unit each.
TEST(ZoomList, EachZoomWithItsRectangleAndGrid) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    TileRect rect;
    std::vector<int32_t> zooms;
    std::vector<std::string> entries;
  } CASES[] = {
      {"google scales on", GOOGLE, {10, 20, 12, 23}, {15, 14, 13},
       {"15: 10,20 12,23 2x3", "14: 20,40 24,46 4x6", "13: 40,80 48,92 8x12"}},
      {"google, a gap in the zooms", GOOGLE, {10, 20, 12, 23}, {15, 12},
       {"15: 10,20 12,23 2x3", "12: 80,160 96,184 16x24"}},
      {"google, a zoom listed twice", GOOGLE, {10, 20, 12, 23}, {15, 14, 14},
       {"15: 10,20 12,23 2x3", "14: 20,40 24,46 4x6", "14: 20,40 24,46 4x6"}},
      {"google, negative corners", GOOGLE, {-5, -3, -1, 0}, {9, 7},
       {"9: -5,-3 -1,0 4x3", "7: -20,-12 -4,0 16x12"}},
      {"google, a zoom step of 3", GOOGLE, {1, 2, 3, 4}, {0, -3},
       {"0: 1,2 3,4 2x2", "-3: 8,16 24,32 16x16"}},
      {"google, the largest factor", GOOGLE, {-1, 0, 0, 1}, {16, -14},
       {"16: -1,0 0,1 1x1", "-14: -1073741824,0 0,1073741824 1073741824x1073741824"}},
      {"seznam keeps the rectangle", SEZNAM, {16, 32, 48, 40}, {13, 16},
       {"13: 16,32 48,40 4x1", "16: 16,32 48,40 32x8"}},
      {"no zoom", GOOGLE, {10, 20, 12, 23}, {}, {}},

  };
  // clang-format on
  for (const auto& c : CASES) {
    JobSettings job;
    job.api = c.api;
    job.rect = c.rect;
    job.zooms = c.zooms;
    std::vector<std::string> entries;
    for (const ZoomEntry& entry : zoomList(job)) entries.push_back(entryText(entry));
    // The case without zooms expects an empty list: zoomList takes zooms.front() only inside its
    // loop.
    EXPECT_EQ(c.entries, entries) << c.label;
  }
}

TEST(ZoomList, ABoxIsTakenAtEachZoomsOwnLevel) {
  // Prague at zooms 10, 7 and 5 (levels 7, 10 and 12): not the first zoom's
  // rectangle doubled, which would take 8 x 8 tiles at zoom 5.
  JobSettings job;
  job.api = GOOGLE;
  job.zooms = {10, 7, 5};
  job.hasBox = true;
  job.box = DegreeBox{14.22, 49.94, 14.71, 50.18};
  job.rect = TileRect{1, 1, 2, 2};  // not read with a box
  std::vector<std::string> entries;
  for (const ZoomEntry& entry : zoomList(job)) entries.push_back(entryText(entry));
  // At level 12 the world is 4096 tiles wide. Longitude 14.22 falls at 2209.8, so the first column
  // is 2209; 14.71 falls at 2215.4, so the exclusive end is 2216, which makes 7 columns.
  const std::vector<std::string> EXPECTED = {"10: 69,43 70,44 1x1", "7: 552,346 554,348 2x2",
                                             "5: 2209,1385 2216,1391 7x6"};
  EXPECT_EQ(EXPECTED, entries);
}

}  // namespace
