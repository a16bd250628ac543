/*
 * Checks the metadata helpers against fixed expected values: file names, clipped bounds, the
 * centre, the choice of format, and the rows and JSON made from one sample. Table-driven cases
 * print their input or label on failure, and the two rendering tests share the sample built by
 * prague().
 */
#include "inspect/export_metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExportMetadataTest, EachTypeGetsItsOwnFileWhenThereAreSeveral) {
  // The cases cover a single type, which leaves the name untouched, and the places where a dot may
  // stand. In "out/prague.v2.pmtiles" the last dot counts, so the type goes after "v2".
  const struct {
    const char* out;
    size_t types;
    const char* file;
  } CASES[] = {
      {"prague.mbtiles", 1, "prague.mbtiles"},
      {"prague.mbtiles", 2, "prague-m.mbtiles"},
      {"out/prague.v2.pmtiles", 2, "out/prague.v2-m.pmtiles"},
      {"prague", 2, "prague-m"},
      {"my.maps/prague", 2, "my.maps/prague-m"},  // the dot of a folder is no extension
      {".pmtiles", 2, ".pmtiles-m"},              // nor the dot that starts a name
  };
  for (const auto& c : CASES) EXPECT_EQ(c.file, exportFileName(c.out, "m", c.types)) << c.out;
}

TEST(ExportMetadataTest, BoundsAreTheRectanglesEdgesClippedToTheWorld) {
  // Longitudes follow from the column: at level 3, column 1 is 1/8 * 360 - 180 = -135 and column 3
  // is -45. Row 2 of 4 at level 2 is the equator, hence the 0 south edge. The last case has
  // corners beyond both sides of the 2 by 2 world and must give the whole of it.
  const struct {
    const char* label;
    int32_t level;
    TileRect rect;
    const char* bounds;
  } CASES[] = {
      {"the north-west quarter", 2, {0, 0, 2, 2},
       "-180.0000000000,0.0000000000,0.0000000000,85.0511287798"},
      {"a rectangle inside", 3, {1, 2, 3, 5},
       "-135.0000000000,-40.9798980696,-45.0000000000,66.5132604431"},
      {"Prague at level 12", 12, {2209, 1385, 2216, 1391},
       "14.1503906250,49.8946343957,14.7656250000,50.2331518325"},
      {"corners past the world's edges", 1, {-5, -3, 9, 7},
       "-180.0000000000,-85.0511287798,180.0000000000,85.0511287798"},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(c.bounds, boundsText(levelBounds(c.level, c.rect))) << c.label;
}

TEST(ExportMetadataTest, TheCentreIsTheMiddleOfTheTiles) {
  // Both start at a wrong value, so the test fails if levelCentre does not write them.
  double longitude = 1, latitude = 1;
  levelCentre(2, {0, 0, 2, 2}, &longitude, &latitude);
  EXPECT_DOUBLE_EQ(-90.0, longitude);
  EXPECT_NEAR(66.5132604431, latitude, 1e-9);
}

TEST(ExportMetadataTest, TheMostCommonFormatNamesTheFile) {
  // The counts are given in the order png, jpeg, webp. The first and fourth cases are ties, with
  // no tiles and with equal counts, and both must fall to png.
  EXPECT_EQ(TileFormat::png, commonFormat({0, 0, 0}));
  EXPECT_EQ(TileFormat::jpeg, commonFormat({1, 2, 1}));
  EXPECT_EQ(TileFormat::webp, commonFormat({1, 0, 3}));
  EXPECT_EQ(TileFormat::png, commonFormat({2, 2, 2}));
  EXPECT_EQ("jpg", mbtilesFormatName(TileFormat::jpeg));
  EXPECT_EQ(3, pmtilesTileType(TileFormat::jpeg));
  EXPECT_FALSE(exportableFormat(TileFormat::gif));
}

// The quotes in the name exercise the JSON escaping, while the rows must carry them unescaped. The
// centre latitude is a round 66.5, set by hand, so the expected text does not depend on
// levelCentre.
ExportMetadata prague() {
  ExportMetadata m;
  m.name = "Prague \"old town\"";
  m.format = "png";
  m.type = "overlay";
  m.attribution = "Map data (c) someone";
  m.description = "Map type m";
  m.version = "1";
  m.minLevel = 2;
  m.maxLevel = 3;
  m.bounds = levelBounds(2, {0, 0, 2, 2});
  m.centreLongitude = -90;
  m.centreLatitude = 66.5;
  m.centreLevel = 2;
  return m;
}

TEST(ExportMetadataTest, MbtilesRowsInOrderAndTheAttributionOnlyWhenGiven) {
  ExportMetadata m = prague();
  const std::vector<std::pair<std::string, std::string>> ROWS = {
      {"name", "Prague \"old town\""},
      {"format", "png"},
      {"bounds", "-180.0000000000,0.0000000000,0.0000000000,85.0511287798"},
      {"center", "-90.0000000000,66.5000000000,2"},
      {"minzoom", "2"},
      {"maxzoom", "3"},
      {"type", "overlay"},
      {"attribution", "Map data (c) someone"},
      {"description", "Map type m"},
      {"version", "1"},
  };
  // Comparing whole vectors checks the order of the rows as well as their content.
  EXPECT_EQ(ROWS, mbtilesMetadataRows(m));
  m.attribution.clear();
  std::vector<std::pair<std::string, std::string>> without = ROWS;
  // Index 7 is the attribution row; it must be moved along if rows are added before it.
  without.erase(without.begin() + 7);
  EXPECT_EQ(without, mbtilesMetadataRows(m));
}

TEST(ExportMetadataTest, PmtilesJsonEscapesItsStrings) {
  EXPECT_EQ(
      "{\"name\":\"Prague \\\"old town\\\"\",\"attribution\":\"Map data (c) someone\","
      "\"description\":\"Map type m\",\"type\":\"overlay\",\"version\":\"1\",\"format\":\"png\"}",
      pmtilesMetadataJson(prague()));
  // The input holds a backslash, a tab, the byte 0x7f and the two UTF-8 bytes of an accented
  // letter. The first three must be escaped and the last two come through unchanged.
  EXPECT_EQ("\"a\\\\b\\u0009\\u007f\xc3\xa9\"", jsonString("a\\b\t\x7f\xc3\xa9"));
}

}  // namespace
