/*
 * Pins the report texts character by character, blanks and line ends included, so a change of
 * wording in the reports has to be made here too. The first test runs single corner texts through
 * cornerWarnings; the second builds jobs by hand and compares the whole of areaReadReport. Nothing
 * parses a map.conf here: the numbers in the job and the texts beside them are set separately and
 * have to agree. Later jobs in the second test are copies of the google one with a few fields
 * changed.
 */
#include "inspect/area_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Marks all four corners as given, even for an empty text, so "" stands for a key written without
// a value. The box and zoom_actual stay not given until a test sets them.
AreaTexts corners(const char* beginX, const char* beginY, const char* endX, const char* endY) {
  AreaTexts texts;
  const char* const VALUES[4] = {beginX, beginY, endX, endY};
  for (int i = 0; i < 4; ++i) {
    texts.cornerGiven[i] = true;
    texts.corners[i] = VALUES[i];
  }
  return texts;
}

TEST(AreaText, CornerWarnings) {
  // clang-format off
  const struct {
    const char* label;
    TileApi api;
    const char* text;  // begin_x; the other corners are read in full
    // Empty when the text is read in full and no line is expected.
    const char* warning;
  } CASES[] = {
      {"seznam lower case", TileApi::seznam, "8a30", ""},
      {"seznam with 0x", TileApi::seznam, "0x8a30", ""},
      {"seznam eight digits", TileApi::seznam, "ffffffff", ""},
      {"seznam upper case", TileApi::seznam, "8A30",
       "warning: begin_x=8A30 is read as 0x38; only lower-case hexadecimal digits count\n"},
      {"seznam upper-case prefix", TileApi::seznam, "0X8a30",
       "warning: begin_x=0X8a30 is read as 0x8a30; only lower-case hexadecimal digits count\n"},
      {"seznam a blank inside", TileApi::seznam, "8a 30",
       "warning: begin_x=8a 30 is read as 0xba; only lower-case hexadecimal digits count\n"},
      {"seznam a leading blank", TileApi::seznam, " 8a30",
       "warning: begin_x= 8a30 is read as 0x8a30; only lower-case hexadecimal digits count\n"},
      {"seznam empty", TileApi::seznam, "",
       "warning: begin_x= is read as 0x0; only lower-case hexadecimal digits count\n"},
      {"seznam nine digits", TileApi::seznam, "123456789",
       "warning: begin_x=123456789 is read as 0x23456789; only the last eight digits count\n"},
      {"google digits", TileApi::google, "2209", ""},
      {"google negative", TileApi::google, "-5", ""},
      {"google leading blanks and a plus", TileApi::google, " +7", ""},
      {"google the least int32", TileApi::google, "-2147483648", ""},
      {"google letters after the digits", TileApi::google, "12a",
       "warning: begin_x=12a is read as 12; only the leading decimal digits count\n"},
      {"google a decimal point", TileApi::google, "2209.5",
       "warning: begin_x=2209.5 is read as 2209; only the leading decimal digits count\n"},
      {"google hexadecimal", TileApi::google, "0x10",
       "warning: begin_x=0x10 is read as 0; only the leading decimal digits count\n"},
      {"google no digit", TileApi::google, "x",
       "warning: begin_x=x is read as 0; only the leading decimal digits count\n"},
      {"google beyond int32", TileApi::google, "2147483648",
       "warning: begin_x=2147483648 is read as 2147483647; a corner is held within "
       "-2147483648 to 2147483647\n"},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // "1", "12" and "2" are read in full both as hexadecimal and as decimal, so the expected text
    // holds at most the line for begin_x.
    const AreaTexts texts = corners(c.text, "1", "12", "2");
    EXPECT_EQ(c.warning, cornerWarnings(c.api, texts)) << c.label;
  }
  // Every corner gets its own line, in key order; a corner not given none.
  AreaTexts several = corners("8A30", "56c0", "8A50", "x");
  several.cornerGiven[1] = false;
  EXPECT_EQ(
      "warning: begin_x=8A30 is read as 0x38; only lower-case hexadecimal digits count\n"
      "warning: end_x=8A50 is read as 0x58; only lower-case hexadecimal digits count\n"
      "warning: end_y=x is read as 0x0; only lower-case hexadecimal digits count\n",
      cornerWarnings(TileApi::seznam, several));
}

TEST(AreaText, WhatTheJobRead) {
  JobSettings seznam;
  seznam.api = TileApi::seznam;
  // Holds what the texts below are read as: 0x38 for "8A30", and -1 for "ffffffff", whose 32 bits
  // fill a signed corner. The report takes its numbers from here and only the warning from the
  // text.
  seznam.rect = TileRect{0x38, 0x56c0, 0x8a50, -1};
  seznam.zooms = {14};
  EXPECT_EQ(
      "Corners as read (hexadecimal zoom-16 units, decimal in brackets):\n"
      "  begin_x=38 (56)  begin_y=56c0 (22208)  end_x=8a50 (35408)  end_y=ffffffff (-1)\n"
      "warning: begin_x=8A30 is read as 0x38; only lower-case hexadecimal digits count\n",
      areaReadReport(seznam, corners("8A30", "56c0", "8a50", "ffffffff")));

  // The box of the guide's example: its corners at zoom 10, the coarsest.
  JobSettings google;
  google.api = TileApi::google;
  // One tile at zoom 10, where the world is 128 tiles wide and a tile spans 360 / 128 = 2.8125
  // degrees. West is 69 x 2.8125 - 180 = 14.0625 and east, from the exclusive end 70, is 16.875.
  google.rect = TileRect{69, 43, 70, 44};
  // Coarsest first: the report names the first zoom for the corners and the last for the degrees.
  // Scaling to zoom 5 keeps the edges, so the degrees are those of the zoom 10 tile.
  google.zooms = {10, 7, 5};
  EXPECT_EQ(
      "Corners as read: begin_x=69 begin_y=43 end_x=70 end_y=44 (tile numbers at zoom 10)\n"
      "At zoom 5 (level 12), the finest, the corners cover bbox=14.062500,48.922499,16.875000,"
      "50.736455 (west, south, east, north in degrees)\n",
      areaReadReport(google, corners("69", "43", "70", "44")));

  // Written at zoom 8 and converted to zoom 10; a slip in one corner.
  AreaTexts written = corners("276", "172", "280", "176 ");
  // The digits still read as 176, so the corner line is unaffected and only the warning at the end
  // is added.
  written.corners[3] = "176x";
  written.zoomActualGiven = true;
  // Zoom 8 is two levels finer than zoom 10, so the written numbers are four times those in
  // google.rect: 276 / 4 = 69, 172 / 4 = 43, 280 / 4 = 70 and 176 / 4 = 44.
  written.zoomActual = 8;
  EXPECT_EQ(
      "Corners as read: begin_x=276 begin_y=172 end_x=280 end_y=176 (tile numbers at zoom 8)\n"
      "Corners at zoom 10, the first of the list: begin_x=69 begin_y=43 end_x=70 end_y=44\n"
      "At zoom 5 (level 12), the finest, the corners cover bbox=14.062500,48.922499,16.875000,"
      "50.736455 (west, south, east, north in degrees)\n"
      "warning: end_y=176x is read as 176; only the leading decimal digits count\n",
      areaReadReport(google, written));

  // Corners beyond the world of the finest zoom get no degrees.
  JobSettings outside = google;
  // The world at zoom 10 ends at 128, so only end_x=129 is out of range, by one tile.
  outside.rect = TileRect{127, 0, 129, 1};
  // With a single zoom the first is also the finest, so the corners are checked without scaling.
  outside.zooms = {10};
  EXPECT_EQ(
      "Corners as read: begin_x=127 begin_y=0 end_x=129 end_y=1 (tile numbers at zoom 10)\n"
      "warning: at zoom 10 the corners reach beyond the world's tiles, 0 to 128\n",
      areaReadReport(outside, corners("127", "0", "129", "1")));

  // The copied corners stay in the job, but with hasBox set the report neither prints them nor
  // derives the degrees from them.
  JobSettings box = google;
  box.hasBox = true;
  // At level 12 a tile is 360 / 4096 = 0.087890625 degrees wide. West 14.22 falls in column 2209,
  // which starts at 14.150391, and east 14.71 in column 2215, which ends at 14.765625; the cover
  // is therefore slightly larger than the box.
  box.box = DegreeBox{14.22, 49.94, 14.71, 50.18};
  AreaTexts boxTexts;
  boxTexts.boxGiven = true;
  // Printed as it stands, so it has to be kept in step with the numbers in box.box.
  boxTexts.box = "14.22,49.94,14.71,50.18";
  // Shared by both expectations, since zoom_actual changes only the first line of a box report.
  const std::string BOX_LINES =
      "At zoom 5 (level 12), the finest, its tiles cover bbox=14.150391,49.894634,14.765625,"
      "50.233152 (west, south, east, north in degrees)\n";
  EXPECT_EQ("Area as read: bbox=14.22,49.94,14.71,50.18 (west, south, east, north in degrees)\n" +
                BOX_LINES,
            areaReadReport(box, boxTexts));
  // The flag alone brings the remark; the value is left at 0 and isn't printed.
  boxTexts.zoomActualGiven = true;
  EXPECT_EQ(
      "Area as read: bbox=14.22,49.94,14.71,50.18 (west, south, east, north in degrees); "
      "zoom_actual is not read with bbox\n" +
          BOX_LINES,
      areaReadReport(box, boxTexts));
}

}  // namespace
