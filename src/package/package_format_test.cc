/*
 * Pins the exact bytes and strings of the package format: the header, the big-endian fields, the
 * offsets of table and data, and the names of packages, temporary files and grid records. Most
 * expected values are written out as literals, so a change of layout shows as a failed comparison.
 * Grid records are also parsed and written again, which ties the two directions together.
 */
#include "package/package_format.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PackageFormat, HeaderBytes) {
  const struct {
    const char* label;
    int32_t totalTiles, firstTile, endTile;
    // Built with an explicit length of 16, because the zero bytes would otherwise end the string
    // early. The literal is split into magic with version, then one piece per count.
    std::string bytes;
  } CASES[] = {
      {"1 x 1 grid", 1, 0, 1,
       std::string("MAP\x02" "\0\0\0\x01" "\0\0\0\0" "\0\0\0\x01", 16)},
      {"empty grid", 0, 0, 0, std::string("MAP\x02" "\0\0\0\0" "\0\0\0\0" "\0\0\0\0", 16)},
      {"continuation of 5", 5, 3, 5,
       std::string("MAP\x02" "\0\0\0\x05" "\0\0\0\x03" "\0\0\0\x05", 16)},
      {"large counts", 0x01020304, 0x7fffff00, 2147483647,
       std::string("MAP\x02" "\x01\x02\x03\x04" "\x7f\xff\xff\x00" "\x7f\xff\xff\xff", 16)},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(c.bytes, packageHeader(c.totalTiles, c.firstTile, c.endTile)) << c.label;
  }
}

TEST(PackageFormat, FieldsAreBigEndianBothWays) {
  char bytes[4];
  // 0x400 is 4 * 256, so the 4 belongs in the third byte; little-endian order would put it in the
  // second.
  putPackageField(0x00000400, bytes);
  EXPECT_EQ(std::string("\0\0\x04\0", 4), std::string(bytes, 4));
  putPackageField(36, bytes);
  EXPECT_EQ(std::string("\0\0\0\x24", 4), std::string(bytes, 4));
  EXPECT_EQ(0x11223344, packageFieldValue("\x11\x22\x33\x44"));
  EXPECT_EQ(2147483647, packageFieldValue("\x7f\xff\xff\xff"));
}

TEST(PackageFormat, Offsets) {
  // Entry j lies at 16 + 4 * j. A table of n tiles has n + 1 entries, so its data begins at 20 + 4
  // * n, which is 32 for n = 3.
  EXPECT_EQ(16, packageEntryOffset(0));
  EXPECT_EQ(28, packageEntryOffset(3));
  EXPECT_EQ(20, packageDataOffset(0));
  EXPECT_EQ(32, packageDataOffset(3));
  // The 24 bytes are the header of 16 and the two table entries that a package of one tile needs.
  EXPECT_EQ(2147483647 - 24, PACKAGE_LARGEST_TILE);
}

TEST(PackageFormat, Names) {
  EXPECT_EQ("t1/14.map", packageFileName("t1", 14, 0));
  EXPECT_EQ("t1/14-1.map", packageFileName("t1", 14, 1));
  EXPECT_EQ("t1/14-12.map", packageFileName("t1", 14, 12));
  EXPECT_EQ("14.map", packageShownName(14, 0));
  EXPECT_EQ("3-2.map", packageShownName(3, 2));
  EXPECT_EQ("t1/.pack-14.tmp", packageTempName("t1", 14));
}

TEST(PackageFormat, TemporaryPackageNames) {
  // The middle part need not be a number, but it must not be empty.
  const struct {
    const char* name;
    bool temporary;
  } CASES[] = {
      {".pack-16.tmp", true},   {".pack-0.tmp", true},  {".pack-x.tmp", true},
      {".pack-.tmp", false},    {".pack-16.tm", false}, {"pack-16.tmp", false},
      {"16.map", false},        {".pack-16.tmp~", false}, {"", false},
      {"16_800000_100000", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.temporary, isPackageTempName(c.name)) << c.name;
  EXPECT_EQ("t1/.pack-14.grid", gridRecordName("t1", 14));
  EXPECT_TRUE(isPackageTempName(".pack-14.grid.tmp"));
  EXPECT_FALSE(isPackageTempName(".pack-14.grid"));
}

// A grid record is read back only when it is exactly what would be written.
TEST(PackageFormat, GridRecords) {
  TileRect rect;
  rect.begin_x = -3;
  rect.begin_y = 256;
  rect.end_x = 2050;
  rect.end_y = 2147483647;
  EXPECT_EQ("google 5 -3 256 2050 2147483647\n", gridRecordText(TileApi::google, 5, rect));
  const struct {
    const char* text;
    bool read;
  } CASES[] = {
      {"seznam 16 2048 256 2050 258\n", true},
      {"google 0 0 0 0 0\n", true},
      {"seznam 16 2048 256 2050 258", false},
      {"seznam 16 2048 256 2050\n", false},
      {"seznam 16 2048 256 2050 258 1\n", false},
      {"bing 16 2048 256 2050 258\n", false},
      {"seznam 16 02048 256 2050 258\n", false},
      {"seznam  16 2048 256 2050 258\n", false},
      {"seznam 16 2048 256 2050 2147483648\n", false},
      {"", false},
  };
  for (const auto& c : CASES) {
    TileApi api = TileApi::seznam;
    // A value no record holds, so that a refused text can be seen to leave zoom as it was.
    int32_t zoom = -1;
    TileRect read;
    EXPECT_EQ(c.read, parseGridRecord(c.text, &api, &zoom, &read)) << c.text;
    if (c.read) {
      EXPECT_EQ(c.text, gridRecordText(api, zoom, read)) << c.text;
    } else {
      EXPECT_EQ(-1, zoom) << c.text;
    }
  }
}

}  // namespace
