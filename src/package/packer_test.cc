/*
 * Checks the pack phase through the bytes it leaves on disk and the text it prints. The tests
 * store tile files in a scratch directory, run the sizing pass and then the writing pass, and
 * compare the package files with layouts put together by hand. The first tests call the two passes
 * themselves, which lets them change tiles in between or hand over a plan that is too short. The
 * later ones run packTiles on a whole job, to cover several types and zooms, reruns and leftover
 * files. Stdout is captured around the passes, so the expected texts also fix the order of the
 * printed lines.
 */
#include "package/packer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/conf_parser.h"
#include "job/job_settings.h"
#include "package/pack_text.h"
#include "util/test_util.h"

namespace {

// The pack phase works on paths relative to the current directory: each test
// runs inside its own scratch directory.
class PackerTest : public ::testing::Test {
 protected:
  // gtest calls this before the test body and skips the body if an assertion here fails, so no
  // test writes its files into the directory the run was started from.
  void SetUp() override {
    // With a null buffer getcwd allocates the path itself, so it is copied into previous_ and then
    // freed here.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, cwd);
    previous_ = cwd;
    free(cwd);
    ASSERT_EQ(0, chdir(scratch_.path().c_str()));
  }
  // Leaves the scratch directory while scratch_ still exists, because gtest destroys the fixture's
  // members only after TearDown. The next test then saves a valid directory as its own previous
  // one.
  void TearDown() override { ASSERT_EQ(0, chdir(previous_.c_str())); }

  ScratchDir scratch_;
  std::string previous_;
};

// The first 16 bytes of a package: four bytes of mark and version, then three 32-bit numbers.
// total counts the cells of the whole zoom, while first and end bound the cells of this package,
// end excluded: header(4, 1, 3) opens the package of cells 1 and 2 out of 4. A table of end -
// first + 1 offsets follows, so the data of a package of n cells starts at 16 + 4 * (n + 1) = 20 +
// 4n.
std::string header(uint32_t total, uint32_t first, uint32_t end) {
  return "MAP\x02" + be32(total) + be32(first) + be32(end);
}

// google tiles at zoom 5 over a grid of the given size, from (0, 0).
ZoomTiles googleZoom(const std::string& type, int32_t columns, int32_t rows) {
  // The rectangle's ends are exclusive, so with a start of (0, 0) they equal the column and row
  // counts. Rectangle and grid must describe the same cells, which is why both are filled from the
  // same two arguments.
  ZoomTiles tiles;
  tiles.api = TileApi::google;
  tiles.type = type;
  tiles.rect = {0, 0, columns, rows};
  tiles.zoom = 5;
  tiles.grid.columns = columns;
  tiles.grid.rows = rows;
  return tiles;
}

// The path of a tile file below the current directory. The zoom is fixed at 5 to match googleZoom;
// a tile of another zoom needs its name spelled out.
std::string googleTile(const std::string& type, int x, int y) {
  return type + "/v=" + type + "&x=" + std::to_string(x) + "&y=" + std::to_string(y) + "&zoom=5";
}

// The sizing pass of a zoom and its report, printed as the pack phase does.
PackagePlan measureAndReport(const ZoomTiles& tiles, int64_t limit) {
  // The report is made from the plan and the list of tiles that are too large; measureZoomTiles
  // does not print it.
  ZoomSizes sizes = measureZoomTiles(tiles, limit);
  std::fputs(sizingReportText(tiles.zoom, sizes.plan, sizes.tooLarge).c_str(), stdout);
  std::fflush(stdout);
  return sizes.plan;
}

// Both passes of one zoom; returns the writing pass's outcome and its output.
WriteOutcome packZoom(const ZoomTiles& tiles, int64_t limit, std::string* out) {
  // The capture spans both passes, so the output holds the sizing report followed by the writing
  // lines. The writing pass gets neither expected lengths nor measured sizes here, so it looks at
  // each tile's type and size again.
  testing::internal::CaptureStdout();
  PackagePlan plan = measureAndReport(tiles, limit);
  WriteOutcome outcome = writeZoomPackages(tiles, plan.packageEnds, limit);
  *out = testing::internal::GetCapturedStdout();
  return outcome;
}

// Each case gives the files to store, the exact output and the exact package. Cells are stored row
// by row: in the 2 x 2 case the order is (0,0), (1,0), (0,1), (1,1). Its data starts at 20 + 4 * 4
// = 36, and the missing (1,0) shows as the offset 136 standing twice. An empty tile file gives the
// same repeated offset but is not counted as missing. An empty grid still has one table entry, the
// end offset 20.
TEST_F(PackerTest, LayoutsOfOneZoom) {
  const std::string T100(100, 'a'), T50(50, 'b'), T10(10, 'c'), T1000(1000, 'x');
  const struct {
    const char* label;
    int32_t columns, rows;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    std::string out;
    std::string package;
  } CASES[] = {
      {"1 x 1 with a tile of 1000 bytes",
       1,
       1,
       {{googleTile("t", 0, 0), T1000}},
       "    In file 5.map will be written 1 map tiles of size 1 kB.\n"
       "Writing into file t/5.map. Written 1 kB of data.\n",
       header(1, 0, 1) + std::string("\0\0\0\x18" "\0\0\x04\0", 8) + T1000},
      {"2 x 2 with 100, missing, 50 and 10 bytes",
       2,
       2,
       {{googleTile("t", 0, 0), T100}, {googleTile("t", 0, 1), T50}, {googleTile("t", 1, 1), T10}},
       "    In file 5.map will be written 4 map tiles of size 0 kB.\n"
       "        1 map tiles not found!\n"
       "Writing into file t/5.map. Written 0 kB of data.\n",
       header(4, 0, 4) + be32(36) + be32(136) + be32(136) + be32(186) + be32(196) + T100 + T50 +
           T10},
      {"an empty tile file is found, a directory is not",
       2,
       1,
       {{googleTile("t", 0, 0), ""}, {googleTile("t", 1, 0) + "/inner", "x"}},
       "    In file 5.map will be written 2 map tiles of size 0 kB.\n"
       "        1 map tiles not found!\n"
       "Writing into file t/5.map. Written 0 kB of data.\n",
       header(2, 0, 2) + be32(28) + be32(28) + be32(28)},
      {"only missing tiles",
       3,
       1,
       {{"t/unrelated", "x"}},
       "    In file 5.map will be written 3 map tiles of size 0 kB.\n"
       "        3 map tiles not found!\n"
       "Writing into file t/5.map. Written 0 kB of data.\n",
       header(3, 0, 3) + be32(32) + be32(32) + be32(32) + be32(32)},
      {"empty grid",
       0,
       4,
       {{"t/unrelated", "x"}},
       "    In file 5.map will be written 0 map tiles of size 0 kB.\n"
       "Writing into file t/5.map. Written 0 kB of data.\n",
       header(0, 0, 0) + be32(20)},
  };
  for (const auto& c : CASES) {
    // Clears the tiles and the package of the case before, which would otherwise count as found.
    // The cases without tiles store t/unrelated so that the type's folder exists all the same.
    removeTree("t");
    for (const auto& file : c.files) writeFileBytes(file.first, file.second);
    std::string out;
    EXPECT_EQ(WriteOutcome::written,
              packZoom(googleZoom("t", c.columns, c.rows), PACKAGE_SIZE_LIMIT, &out))
        << c.label;
    EXPECT_EQ(c.out, out) << c.label;
    EXPECT_EQ(c.package, readFileBytes("t/5.map")) << c.label;
    // The package is built under this temporary name and renamed at the end, so a finished pass
    // must not leave it behind.
    EXPECT_FALSE(fileExists("t/.pack-5.tmp")) << c.label;
  }
}

// Enough tiles for a table larger than the table buffer, and one tile larger
// than the data buffer: the bytes must still be exactly the layout.
TEST_F(PackerTest, ManyTilesAndOneLargeTile) {
  // 200 x 90 gives 18000 cells, so the table takes 18001 * 4 = 72004 bytes and the first tile
  // starts at 20 + 72000 = 72020.
  const int columns = 200, rows = 90;
  std::string table, data;
  int64_t offset = 20 + 4 * columns * rows;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      std::string tile;
      if (x == 7 && y == 3) {
        // 3 << 20 is 3 MiB. The tile sits at cell 3 * 200 + 7 = 607, so small tiles come before
        // and after it and the switch between the two sizes is covered in both directions.
        tile = std::string(3 << 20, 'L');
      } else if ((x + y) % 11 != 0) {
        // Lengths run from 40 to 99 bytes and the letter changes from cell to cell, so a tile that
        // is misplaced or cut shows up. Cell (1,0) gets 47 times 'b'. Cells whose x + y is a
        // multiple of 11, (0,0) among them, stay without a file.
        tile = std::string(40 + (x * 7 + y) % 60, static_cast<char>('a' + (x + y) % 26));
      }
      if (!tile.empty()) writeFileBytes(googleTile("t", x, y), tile);
      // The entry is taken before offset moves on, so it is the start of this cell's tile. A
      // missing tile leaves offset alone and the next cell repeats it: the entries of (0,0) and
      // (1,0) are both 72020, that of (2,0) is 72067.
      table += be32(static_cast<uint32_t>(offset));
      data += tile;
      offset += static_cast<int64_t>(tile.size());
    }
  }
  // The closing entry marks the end of the last tile; a cell's length is the difference between
  // its entry and the next one.
  table += be32(static_cast<uint32_t>(offset));
  std::string out;
  ASSERT_EQ(WriteOutcome::written,
            packZoom(googleZoom("t", columns, rows), PACKAGE_SIZE_LIMIT, &out));
  const std::string expected = header(columns * rows, 0, columns * rows) + table + data;
  const std::string package = readFileBytes("t/5.map");
  // Has to be fatal: std::mismatch below is given no end for package and would read past it if
  // package were shorter than expected.
  ASSERT_EQ(expected.size(), package.size());
  // Compared as a whole; the first difference is shown, not megabytes of bytes.
  auto difference = std::mismatch(expected.begin(), expected.end(), package.begin());
  EXPECT_EQ(expected.end(), difference.first)
      << "first difference at offset " << (difference.first - expected.begin());
}

TEST_F(PackerTest, GuardStopsWhenThePlannedPackagesRunOut) {
  writeFileBytes(googleTile("t", 0, 0), "abc");
  writeFileBytes(googleTile("t", 1, 0), "de");
  testing::internal::CaptureStdout();
  // The plan ends after cell 0 although the grid has two cells. The package for cell 0 is
  // completed and stays in place, with the total of 2 in its header; the guard strikes only when
  // cell 1 has no package left to go to.
  WriteOutcome outcome = writeZoomPackages(googleZoom("t", 2, 1), {1}, PACKAGE_SIZE_LIMIT);
  EXPECT_EQ(WriteOutcome::guard, outcome);
  EXPECT_EQ(
      "Writing into file t/5.map. Written 0 kB of data.\n"
      "Trying to pack more tiles, than possible!\n",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(header(2, 0, 1) + be32(24) + be32(27) + "abc", readFileBytes("t/5.map"));
}

// The same whether or not the writing pass has the sizing pass's finding of
// which tiles are regular files (which it then reads to their end without
// asking their size again).
TEST_F(PackerTest, TileChangedBetweenThePasses) {
  for (bool measured : {false, true}) {
    SCOPED_TRACE(measured ? "with the sizing pass's finding" : "looked at again");
    writeFileBytes(googleTile("t", 0, 0), std::string(30, 'a'));
    writeFileBytes(googleTile("t", 1, 0), std::string(30, 'b'));
    writeFileBytes("t/5.map", "earlier package");
    ZoomTiles tiles = googleZoom("t", 2, 1);
    // An empty vector is the same as leaving the argument out, so one body covers both ways the
    // writing pass can open a tile.
    auto regular = [&](const ZoomSizes& sizes) {
      return measured ? sizes.measuredSizes : std::vector<int32_t>();
    };

    // Shrunk: the table describes the bytes actually written, and the room
    // reserved for the measured length does not lengthen the package.
    testing::internal::CaptureStdout();
    // Two tiles of 30 bytes measure 28 + 60 = 88 bytes, within the limit of 100. That length is
    // handed over as the expected one, but after the second tile shrinks to 2 bytes only 28 + 30 +
    // 2 = 60 may remain.
    ZoomSizes sizes = measureZoomTiles(tiles, 100);
    writeFileBytes(googleTile("t", 1, 0), "bb");
    EXPECT_EQ(WriteOutcome::written,
              writeZoomPackages(tiles, sizes.plan.packageEnds, 100,
                                {sizes.plan.packages[0].sizeBytes}, nullptr, regular(sizes)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(header(2, 0, 2) + be32(28) + be32(58) + be32(60) + std::string(30, 'a') + "bb",
              readFileBytes("t/5.map"));
    struct stat st;
    ASSERT_EQ(0, stat("t/5.map", &st));
    EXPECT_EQ(60, st.st_size);

    // Grown within the limit: all its bytes now, the package longer.
    writeFileBytes(googleTile("t", 1, 0), std::string(30, 'b'));
    testing::internal::CaptureStdout();
    sizes = measureZoomTiles(tiles, 100);
    // Ten bytes more than measured: 28 + 30 + 40 = 98 still fits the limit of 100. The writing
    // pass has to read to the end of the file, not just the 30 bytes found earlier.
    writeFileBytes(googleTile("t", 1, 0), std::string(40, 'b'));
    EXPECT_EQ(WriteOutcome::written, writeZoomPackages(tiles, sizes.plan.packageEnds, 100, {},
                                                       nullptr, regular(sizes)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(header(2, 0, 2) + be32(28) + be32(58) + be32(98) + std::string(30, 'a') +
                  std::string(40, 'b'),
              readFileBytes("t/5.map"));

    // Put in place of a tile since: a FIFO (not waited on) and a link to a
    // file elsewhere (not followed) are missing tiles.
    ASSERT_EQ(0, unlink(googleTile("t", 0, 0).c_str()));
    ASSERT_EQ(0, unlink(googleTile("t", 1, 0).c_str()));
    writeFileBytes(googleTile("t", 0, 0), "tile");
    writeFileBytes(googleTile("t", 1, 0), "tile");
    writeFileBytes("elsewhere", "not a tile of this folder");
    testing::internal::CaptureStdout();
    // Both names are still regular files of 4 bytes at this point, so measuredSizes vouches for
    // them; the swap comes only afterwards.
    sizes = measureZoomTiles(tiles, 100);
    ASSERT_EQ(0, unlink(googleTile("t", 0, 0).c_str()));
    // Opening a FIFO for reading normally blocks until a writer appears, so a writing pass that
    // simply opened the name would hang here.
    ASSERT_EQ(0, mkfifo(googleTile("t", 0, 0).c_str(), 0644));
    ASSERT_EQ(0, unlink(googleTile("t", 1, 0).c_str()));
    // The target is resolved from the link's own folder t, so it names the file elsewhere that was
    // written above. Its text would end up in the package if the link were followed.
    ASSERT_EQ(0, symlink("../elsewhere", googleTile("t", 1, 0).c_str()));
    EXPECT_EQ(WriteOutcome::written, writeZoomPackages(tiles, sizes.plan.packageEnds, 100, {},
                                                       nullptr, regular(sizes)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(header(2, 0, 2) + be32(28) + be32(28) + be32(28), readFileBytes("t/5.map"));
    // The FIFO and the link must go before these names are written again: writing to the one could
    // block, and writing through the other would change the file it points to.
    ASSERT_EQ(0, unlink(googleTile("t", 0, 0).c_str()));
    ASSERT_EQ(0, unlink(googleTile("t", 1, 0).c_str()));

    // Grown past the limit of its package: nothing is left under the package
    // name but the earlier package.
    writeFileBytes("t/5.map", "earlier package");
    writeFileBytes(googleTile("t", 0, 0), std::string(30, 'a'));
    writeFileBytes(googleTile("t", 1, 0), std::string(30, 'b'));
    testing::internal::CaptureStdout();
    sizes = measureZoomTiles(tiles, 100);
    std::fputs(sizingReportText(tiles.zoom, sizes.plan, sizes.tooLarge).c_str(), stdout);
    // Now 28 + 30 + 50 = 108 exceeds the limit of 100. This shows only while the data is being
    // written, after the line for the package has been started, so the error text continues that
    // line.
    writeFileBytes(googleTile("t", 1, 0), std::string(50, 'b'));
    EXPECT_EQ(WriteOutcome::writeFailed, writeZoomPackages(tiles, sizes.plan.packageEnds, 100,
                                                           {}, nullptr, regular(sizes)));
    EXPECT_EQ(
        "    In file 5.map will be written 2 map tiles of size 0 kB.\n"
        "Writing into file t/5.map. Could not write package t/5.map: its tiles have grown past "
        "the size limit since they were measured\n",
        testing::internal::GetCapturedStdout());
    EXPECT_EQ("earlier package", readFileBytes("t/5.map"));
    EXPECT_FALSE(fileExists("t/.pack-5.tmp"));
  }
}

// A google job of two zooms with a small size limit: continuation packages,
// a tile too large for any package, the rescaling and the restore.
TEST_F(PackerTest, ContinuationPackagesUnderASmallLimit) {
  // Two google types over the same rectangle: the second type's zooms start
  // from the rectangle restored after the first.
  writeFileBytes("map.conf", "api=google\npacked=0\n");
  for (const std::string type : {"g", "h"}) {
    const char fill = type == "g" ? 'a' : 'd';
    // A package for a single cell spends 24 bytes on header and table, which leaves 36 of the 60
    // for its tile; 37 is the smallest size that can never fit.
    writeFileBytes(type + "/v=" + type + "&x=0&y=0&zoom=6", std::string(37, 'z'));  // 37 > 60 - 24
    writeFileBytes(googleTile(type, 0, 0), std::string(30, fill));
    writeFileBytes(googleTile(type, 1, 0), std::string(30, fill + 1));
    writeFileBytes(googleTile(type, 1, 1), std::string(30, fill + 2));
  }
  // The plan for zoom 5 ends at 5-2.map, so this name is one past the packages that get written.
  writeFileBytes("g/5-3.map", "from an earlier run");
  JobSettings job;
  job.api = TileApi::google;
  job.types = {"g", "h"};
  // The rectangle belongs to zoom 6, the first of the job. Going to zoom 5 doubles it to 2 x 2
  // cells, since in this numbering a smaller zoom is the more detailed one. If type h started from
  // the doubled rectangle, its zoom 6 would report 4 tiles instead of 1.
  job.rect = {0, 0, 1, 1};
  job.zooms = {6, 5};
  // What one type prints. The tile that is too large also counts as not found, and its cell stays
  // in the package without bytes. The first package of a zoom and its continuations are announced
  // with different words.
  auto typeText = [](const std::string& type) {
    return "\n"
           "Packing map tiles of type " + type + ", zoom 6.\n"
           "Detecting number of map tiles for packing.\n"
           "    In file 6.map will be written 1 map tiles of size 0 kB.\n"
           "        1 map tiles not found!\n"
           "        Tile file " + type + "/v=" + type + "&x=0&y=0&zoom=6 is too large for a package; skipped.\n"
           "Writing into file " + type + "/6.map. Written 0 kB of data.\n"
           "\n"
           "Packing map tiles of type " + type + ", zoom 5.\n"
           "Detecting number of map tiles for packing.\n"
           "    In file 5.map will be written 1 map tiles of size 0 kB.\n"
           "    In file 5-1.map will be written 2 map tiles of size 0 kB.\n"
           "        1 map tiles not found!\n"
           "    In file 5-2.map will be written 1 map tiles of size 0 kB.\n"
           "Writing into file " + type + "/5.map. Written 0 kB of data.\n"
           "Zapis do souboru " + type + "/5-1.map. Written 0 kB of data.\n"
           "Zapis do souboru " + type + "/5-2.map. Written 0 kB of data.\n";
  };
  std::string packed;
  {
    ConfParser conf(scratch_ / "map.conf", 1);
    testing::internal::CaptureStdout();
    PackResult result = packTiles(job, &conf, 60);
    EXPECT_EQ(0, result.code);
    EXPECT_EQ(0, result.signal);
    EXPECT_EQ("Packing the map (format version 2). Limit of file size is 0 kB.\n" + typeText("g") +
                  typeText("h") +
                  "\n"
                  "Packing finished. In map.conf file has been automatically changed\n"
                  "changed parameter 'packed' to positive value.",
              testing::internal::GetCapturedStdout());
    // Read back through the parser, because the phase changes the value there and saving map.conf
    // is left to the caller.
    EXPECT_TRUE(conf.value("packed", &packed));
  }
  EXPECT_EQ("1", packed);
  EXPECT_EQ(0, job.rect.begin_x);
  EXPECT_EQ(0, job.rect.begin_y);
  EXPECT_EQ(1, job.rect.end_x);
  EXPECT_EQ(1, job.rect.end_y);
  for (const std::string type : {"g", "h"}) {
    SCOPED_TRACE(type);
    const char fill = type == "g" ? 'a' : 'd';
    // Both entries are 24: the tile that was too large leaves an empty cell, and the package
    // consists of header and table only.
    EXPECT_EQ(header(1, 0, 1) + be32(24) + be32(24), readFileBytes(type + "/6.map"));
    // One tile gives 24 + 30 = 54 bytes; a second would need 28 + 60 = 88, over the limit of 60,
    // so the package ends after cell 0.
    EXPECT_EQ(header(4, 0, 1) + be32(24) + be32(54) + std::string(30, fill),
              readFileBytes(type + "/5.map"));
    // Cell 1 and the missing cell 2 make 28 + 30 = 58 bytes. The missing cell costs only its 4
    // table bytes, but the tile of cell 3 no longer fits and opens the last package.
    EXPECT_EQ(header(4, 1, 3) + be32(28) + be32(58) + be32(58) + std::string(30, fill + 1),
              readFileBytes(type + "/5-1.map"));
    EXPECT_EQ(header(4, 3, 4) + be32(24) + be32(54) + std::string(30, fill + 2),
              readFileBytes(type + "/5-2.map"));
  }
  EXPECT_EQ("from an earlier run", readFileBytes("g/5-3.map"));
  // Besides the packages and the tile files, which packing does not remove, a .pack-N.grid file
  // remains for each zoom packed, and no temporary package.
  EXPECT_EQ((std::vector<std::string>{".pack-5.grid", ".pack-6.grid", "5-1.map", "5-2.map",
                                      "5-3.map", "5.map", "6.map",
                                      "v=g&x=0&y=0&zoom=5", "v=g&x=0&y=0&zoom=6",
                                      "v=g&x=1&y=0&zoom=5", "v=g&x=1&y=1&zoom=5"}),
            listDirectory("g"));
}

// Continuation packages the packer wrote stay with their first package when
// the zoom's tiles are deleted: the zoom is kept, not packed as empty.
TEST_F(PackerTest, ZoomWithoutStoredTilesKeepsItsChain) {
  writeFileBytes("map.conf", "api=google\npacked=0\n");
  writeFileBytes(googleTile("g", 0, 0), std::string(30, 'a'));
  writeFileBytes(googleTile("g", 1, 0), std::string(30, 'b'));
  writeFileBytes(googleTile("g", 1, 1), std::string(30, 'c'));
  JobSettings job;
  job.api = TileApi::google;
  job.types = {"g"};
  // Already the 2 x 2 rectangle of zoom 5, since that is the first and only zoom here. The tiles
  // and the limit split it into the same three packages as in the test above.
  job.rect = {0, 0, 2, 2};
  job.zooms = {5};
  ConfParser conf(scratch_ / "map.conf", 1);
  testing::internal::CaptureStdout();
  PackResult result = packTiles(job, &conf, 60);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(0, result.code);
  const std::vector<std::string> CHAIN = {"g/5.map", "g/5-1.map", "g/5-2.map"};
  std::vector<std::string> packages;
  for (const std::string& name : CHAIN) packages.push_back(readFileBytes(name));
  // Makes sure the chain really reaches a third package before the tiles are deleted; otherwise
  // the comparison at the end would prove little.
  ASSERT_EQ(header(4, 3, 4) + be32(24) + be32(54) + std::string(30, 'c'), packages[2]);

  for (int x : {0, 1}) {
    // No file was ever stored for (0,1), so its unlink fails; the result is ignored because only
    // the absence of all four matters.
    for (int y : {0, 1}) unlink(googleTile("g", x, y).c_str());
  }
  testing::internal::CaptureStdout();
  // packed is already "1" from the first run, and the phase runs through the zoom all the same.
  // With no tile stored and g/5.map in place it prints the Kept line instead of a sizing report.
  result = packTiles(job, &conf, 60);
  EXPECT_EQ(
      "Packing the map (format version 2). Limit of file size is 0 kB.\n"
      "\n"
      "Packing map tiles of type g, zoom 5.\n"
      "Detecting number of map tiles for packing.\n"
      "    Kept g/5.map: no map tile of this zoom is stored.\n"
      "\n"
      "Packing finished. In map.conf file has been automatically changed\n"
      "changed parameter 'packed' to positive value.",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(0, result.code);
  EXPECT_EQ(0, result.signal);
  for (size_t k = 0; k < CHAIN.size(); ++k) EXPECT_EQ(packages[k], readFileBytes(CHAIN[k])) << k;
  EXPECT_EQ((std::vector<std::string>{".pack-5.grid", "5-1.map", "5-2.map", "5.map"}),
            listDirectory("g"));
}

// Every temporary package in a type's directory, whatever its zoom, is
// removed when the type is packed; other names stay.
TEST_F(PackerTest, TemporaryPackagesAreRemovedBeforeATypeIsPacked) {
  writeFileBytes("map.conf", "api=google\npacked=0\n");
  writeFileBytes(googleTile("g", 0, 0), "tile");
  writeFileBytes("g/.pack-5.tmp", "left by a killed run");
  // Zoom 12 is not in this job, so the cleanup has to go by the form of the name and not by the
  // zooms being packed.
  writeFileBytes("g/.pack-12.tmp", "left by a run of other zooms");
  // Shares the .pack- prefix but does not end in .tmp, so a cleanup that matched the prefix alone
  // would delete it.
  writeFileBytes("g/.pack-notes", "the user's");
  JobSettings job;
  job.api = TileApi::google;
  job.types = {"g"};
  job.rect = {0, 0, 1, 1};
  job.zooms = {5};
  ConfParser conf(scratch_ / "map.conf", 1);
  testing::internal::CaptureStdout();
  PackResult result = packTiles(job, &conf, PACKAGE_SIZE_LIMIT);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, result.code);
  EXPECT_EQ((std::vector<std::string>{".pack-5.grid", ".pack-notes", "5.map",
                                      "v=g&x=0&y=0&zoom=5"}),
            listDirectory("g"));
}

}  // namespace
