/*
 * Pins the exact wording, spacing and line ends of the pack phase's texts. Both tests walk a table
 * of cases: the first calls the text functions while its table is being built and compares
 * finished strings, the second keeps the inputs and calls packageReportText in its loop. Sizes are
 * chosen around the rounding to whole kB and at the package size limit.
 */
#include "package/pack_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PackText, LinesAndTheirLineEnds) {
  PackagePlan plan;
  plan.packageEnds = {1, 3, 4};
  // Each entry gives the tile count, the tiles not found and the size in bytes. The sizes start
  // from the table overhead, 20 + 4 * n: 24 for one tile and 28 for two. So 24 + 3000 = 3024 bytes
  // shows as 2 kB, and 28 + 40 = 68 bytes as 0 kB. The last package holds one missing tile, which
  // still costs its table entry and leaves 24 bytes in all.
  plan.packages = {{1, 0, 24 + 3000}, {2, 1, 28 + 40}, {1, 1, 24}};
  const struct {
    const char* label;
    // Held as a std::string because the functions return temporaries, which a bare pointer would
    // outlive.
    std::string text;
    const char* expected;
  } CASES[] = {
      {"start", packStartText(2147483647),
       "Packing the map (format version 2). Limit of file size is 2097151 kB.\n"},
      {"start under a small limit", packStartText(60),
       "Packing the map (format version 2). Limit of file size is 0 kB.\n"},
      {"heading", zoomHeadingText("t1", 14), "\nPacking map tiles of type t1, zoom 14.\n"},
      {"sizing", sizingStartText(), "Detecting number of map tiles for packing.\n"},
      {"too large", tooLargeText("t/16_800000_100000"),
       "        Tile file t/16_800000_100000 is too large for a package; skipped.\n"},
      {"sizing report of three packages", sizingReportText(5, plan, {{}, {"t/a", "t/b"}}),
       "    In file 5.map will be written 1 map tiles of size 2 kB.\n"
       "    In file 5-1.map will be written 2 map tiles of size 0 kB.\n"
       "        1 map tiles not found!\n"
       "        Tile file t/a is too large for a package; skipped.\n"
       "        Tile file t/b is too large for a package; skipped.\n"
       "    In file 5-2.map will be written 1 map tiles of size 0 kB.\n"
       "        1 map tiles not found!\n"},
      {"kept", keptZoomText("t", 16), "    Kept t/16.map: no map tile of this zoom is stored.\n"},
      {"kept with lost tiles, recorded", keptLostTilesText("t", 16, 112, true),
       "    Kept t/16.map: it holds 112 map tiles that are no longer stored; the job's area has "
       "changed since it was packed.\n"},
      {"kept with lost tiles, unrecorded", keptLostTilesText("t", 16, 1, false),
       "    Kept t/16.map: it holds 1 map tiles that are no longer stored; no record tells which "
       "area it was packed for.\n"},
      {"not regular files", notRegularTilesText(2),
       "        2 names of tiles are not regular files; skipped.\n"},
      {"writing the first", writingText("t1/14.map", 0), "Writing into file t1/14.map. "},
      {"writing a continuation", writingText("t1/14-2.map", 2), "Zapis do souboru t1/14-2.map. "},
      {"written 1023 bytes", writtenText(1023), "Written 0 kB of data.\n"},
      {"written at the limit", writtenText(2147483647), "Written 2097151 kB of data.\n"},
      {"failure", packageFailureText("t/16.map", "File too large"),
       "Could not write package t/16.map: File too large\n"},
      {"guard", guardText(), "Trying to pack more tiles, than possible!\n"},
      {"finished", packFinishedText(),
       "\nPacking finished. In map.conf file has been automatically changed\n"
       "changed parameter 'packed' to positive value."},
  };
  // One side is a std::string, so the contents are compared and not the pointers. The label tells
  // which row failed.
  for (const auto& c : CASES) EXPECT_EQ(c.expected, c.text) << c.label;
}

TEST(PackText, ReportText) {
  // The rows cover a size one byte short of the next kB (526 * 1024 + 1023 is still 526), one
  // under a single kB, a package of no tiles with its bare 20 bytes, and the largest package,
  // where 2147483647 / 1024 rounds down to 2097151. Only the first row has missing tiles, so the
  // others also check that the second line is absent.
  const struct {
    int32_t zoom, continuation;
    PlannedPackage report;
    const char* text;
  } CASES[] = {
      {13, 0, {350, 12, 526 * 1024 + 1023},
       "    In file 13.map will be written 350 map tiles of size 526 kB.\n"
       "        12 map tiles not found!\n"},
      {14, 1, {3, 0, 1023}, "    In file 14-1.map will be written 3 map tiles of size 0 kB.\n"},
      {5, 2, {0, 0, 20}, "    In file 5-2.map will be written 0 map tiles of size 0 kB.\n"},
      {16, 0, {1, 0, 2147483647},
       "    In file 16.map will be written 1 map tiles of size 2097151 kB.\n"},
  };
  // These rows have no label, so the expected text identifies the failing one.
  for (const auto& c : CASES) {
    EXPECT_EQ(c.text, packageReportText(c.zoom, c.continuation, c.report)) << c.text;
  }
}

}  // namespace
