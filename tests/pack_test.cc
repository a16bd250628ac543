// The pack phase of the built tessera over tile files written straight into
// a scratch directory: standard output byte for byte, exit status, every
// package byte for byte, map.conf, and nothing left under a temporary name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/version.h"
#include "util/test_util.h"

namespace {

const std::string BANNER = std::string("Tessera Downloader v") + TESSERA_VERSION + "\n\n";
const std::string OPENING =
    "Packing the map (format version 2). Limit of file size is 2097151 kB.\n";
const std::string CLOSING =
    "\nPacking finished. In map.conf file has been automatically changed\n"
    "changed parameter 'packed' to positive value.";

std::string header(uint32_t total, uint32_t first, uint32_t end) {
  return "MAP\x02" + be32(total) + be32(first) + be32(end);
}

std::string heading(const std::string& type, int zoom) {
  return "\nPacking map tiles of type " + type + ", zoom " + std::to_string(zoom) +
         ".\nDetecting number of map tiles for packing.\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// seznam, two types (the second an overlay), zooms 16 and 15. The y extent of
// 3 units is no whole multiple of zoom 15's span of 2: the zoom 15 package
// holds the tile at y = 0x101, not the one at 0x100.
TEST(Pack, SeznamTypesAndZooms) {
  ScratchDir dir;
  const std::string conf =
      "; pack test\napi=seznam\npacked=0\ntype=t1\noverlay=t2\n"
      "begin_x=800\nbegin_y=100\nend_x=802\nend_y=103\nzoom=16\nzoom=15\n";
  writeFileBytes(dir / "map.conf", conf);
  const std::string A(100, 'A'), B(1500, 'B'), C(10, 'C'), D(3, 'D'), E(5, 'E');
  writeFileBytes(dir / "t1/16_800000_102000", A);
  // 16_801000_102000 is missing.
  writeFileBytes(dir / "t1/16_800000_101000", "");
  writeFileBytes(dir / "t1/16_801000_101000", B);
  writeFileBytes(dir / "t1/16_800000_100000", C);
  writeFileBytes(dir / "t1/16_801000_100000", D);
  writeFileBytes(dir / "t1/15_800000_101000", E);
  writeFileBytes(dir / "t1/15_800000_100000", "not in the package order");
  makeDirectories(dir / "t2");

  RunResult run = runTessera({"-p"}, dir.path());
  EXPECT_EQ(BANNER + OPENING + heading("t1", 15) +
                "    In file 15.map will be written 1 map tiles of size 0 kB.\n"
                "Writing into file t1/15.map. Written 0 kB of data.\n" +
                heading("t1", 16) +
                "    In file 16.map will be written 6 map tiles of size 1 kB.\n"
                "        1 map tiles not found!\n"
                "Writing into file t1/16.map. Written 1 kB of data.\n" +
                heading("t2", 15) +
                "    In file 15.map will be written 1 map tiles of size 0 kB.\n"
                "        1 map tiles not found!\n"
                "Writing into file t2/15.map. Written 0 kB of data.\n" +
                heading("t2", 16) +
                "    In file 16.map will be written 6 map tiles of size 0 kB.\n"
                "        6 map tiles not found!\n"
                "Writing into file t2/16.map. Written 0 kB of data.\n" + CLOSING,
            run.out);
  EXPECT_EQ(0, run.exitCode);

  EXPECT_EQ(std::string("MAP\x02" "\0\0\0\x01" "\0\0\0\0" "\0\0\0\x01"
                        "\0\0\0\x18" "\0\0\0\x1d", 24) + E,
            readFileBytes(dir / "t1/15.map"));
  // Entries 44, 144, 144, 144, 1644, 1654 and the end, 1657.
  EXPECT_EQ(std::string("MAP\x02" "\0\0\0\x06" "\0\0\0\0" "\0\0\0\x06"
                        "\0\0\0\x2c" "\0\0\0\x90" "\0\0\0\x90" "\0\0\0\x90"
                        "\0\0\x06\x6c" "\0\0\x06\x76" "\0\0\x06\x79", 44) + A + B + C + D,
            readFileBytes(dir / "t1/16.map"));
  EXPECT_EQ(header(1, 0, 1) + be32(24) + be32(24), readFileBytes(dir / "t2/15.map"));
  EXPECT_EQ(header(6, 0, 6) + be32(44) + be32(44) + be32(44) + be32(44) + be32(44) + be32(44) +
                be32(44),
            readFileBytes(dir / "t2/16.map"));

  EXPECT_EQ(replaced(conf, "packed=0", "packed=1"), readFileBytes(dir / "map.conf"));
  EXPECT_EQ(conf, readFileBytes(dir / "map.conf~"));
  // Beside the packages, the record of the grid each zoom was packed for.
  EXPECT_EQ((std::vector<std::string>{".pack-15.grid", ".pack-16.grid", "15.map",
                                      "15_800000_100000", "15_800000_101000", "16.map",
                                      "16_800000_100000", "16_800000_101000", "16_800000_102000",
                                      "16_801000_100000", "16_801000_101000"}),
            listDirectory(dir / "t1"));
  EXPECT_EQ("seznam 15 2048 256 2050 259\n", readFileBytes(dir / "t1/.pack-15.grid"));
  EXPECT_EQ((std::vector<std::string>{".pack-15.grid", ".pack-16.grid", "15.map", "16.map"}),
            listDirectory(dir / "t2"));
}

// A chain whose deleted tiles cannot be taken over, because the job's area
// moved since it was packed or no record says what it was packed for, is
// kept with its reason; one whose tiles all stand under their names still
// is packed anew for the new area.
TEST(Pack, ChainOfAnotherAreaIsKeptWhileItHoldsTilesNoLongerStored) {
  const std::string JOB = "api=seznam\npacked=0\ntype=t\nbegin_y=100\nend_y=101\nzoom=16\n";
  const std::string AREA = JOB + "begin_x=800\nend_x=802\n";
  const std::string MOVED = JOB + "begin_x=801\nend_x=803\n";
  const std::string PACKED =
      header(2, 0, 2) + be32(28) + be32(32) + be32(37) + "left" + "right";
  const struct {
    const char* label;
    const std::string& conf;  // of the second run
    bool deleteLeft;
    bool removeRecord;
    const char* kept;  // the Kept line's reason, or none: packed anew
    std::string package;  // 16.map afterwards
    const char* record;   // .pack-16.grid afterwards
  } CASES[] = {
      {"area moved, a tile deleted", MOVED, true, false,
       "1 map tiles that are no longer stored; the job's area has changed since it was packed.",
       PACKED, "seznam 16 2048 256 2050 257\n"},
      {"area moved, every tile stored", MOVED, false, false, nullptr,
       header(2, 0, 2) + be32(28) + be32(33) + be32(33) + "right", "seznam 16 2049 256 2051 257\n"},
      {"no record, a tile deleted", AREA, true, true,
       "1 map tiles that are no longer stored; no record tells which area it was packed for.",
       PACKED, ""},
      {"no record, every tile stored", AREA, false, true, nullptr, PACKED,
       "seznam 16 2048 256 2050 257\n"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", AREA);
    writeFileBytes(dir / "t/16_800000_100000", "left");
    writeFileBytes(dir / "t/16_801000_100000", "right");
    ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
    ASSERT_EQ(PACKED, readFileBytes(dir / "t/16.map"));
    if (c.deleteLeft) {
      ASSERT_EQ(0, unlink((dir / "t/16_800000_100000").c_str()));
    }
    if (c.removeRecord) {
      ASSERT_EQ(0, unlink((dir / "t/.pack-16.grid").c_str()));
    }
    writeFileBytes(dir / "map.conf", c.conf);
    RunResult run = runTessera({"-p"}, dir.path());
    EXPECT_EQ(0, run.exitCode) << run.out;
    if (c.kept != nullptr) {
      EXPECT_EQ(BANNER + OPENING + heading("t", 16) + "    Kept t/16.map: it holds " + c.kept +
                    "\n" + CLOSING,
                run.out);
    } else {
      EXPECT_EQ(std::string::npos, run.out.find("Kept")) << run.out;
    }
    EXPECT_EQ(c.package, readFileBytes(dir / "t/16.map"));
    EXPECT_EQ(c.record, readFileBytes(dir / "t/.pack-16.grid"));
  }
}

// Packing again after the stored tiles were deleted keeps every package of
// a zoom that has no stored tile left, the first and every continuation, and
// says so in place of the zoom's sizing and writing lines; a zoom with no
// tile and no package yet gets a package of empty entries, and a zoom with
// one tile left is packed again.
TEST(Pack, ZoomWithoutStoredTilesKeepsItsPackages) {
  ScratchDir dir;
  const std::string conf =
      "api=seznam\npacked=0\ntype=t1\ntype=t2\ntype=t3\n"
      "begin_x=800\nbegin_y=100\nend_x=802\nend_y=101\nzoom=16\n";
  writeFileBytes(dir / "map.conf", conf);
  const std::string LEFT = "t1/16_800000_100000", RIGHT = "t1/16_801000_100000";
  writeFileBytes(dir / LEFT, "left tile");
  writeFileBytes(dir / RIGHT, "right tile");
  // t2 holds a chain of two packages from an earlier run, and no tile.
  const std::string FIRST = header(2, 0, 1) + be32(24) + be32(29) + "first";
  const std::string SECOND = header(2, 1, 2) + be32(24) + be32(30) + "second";
  writeFileBytes(dir / "t2/16.map", FIRST);
  writeFileBytes(dir / "t2/16-1.map", SECOND);
  makeDirectories(dir / "t3");
  const std::string KEPT_T2 =
      heading("t2", 16) + "    Kept t2/16.map: no map tile of this zoom is stored.\n";

  RunResult first = runTessera({"-p"}, dir.path());
  EXPECT_EQ(BANNER + OPENING + heading("t1", 16) +
                "    In file 16.map will be written 2 map tiles of size 0 kB.\n"
                "Writing into file t1/16.map. Written 0 kB of data.\n" +
                KEPT_T2 + heading("t3", 16) +
                "    In file 16.map will be written 2 map tiles of size 0 kB.\n"
                "        2 map tiles not found!\n"
                "Writing into file t3/16.map. Written 0 kB of data.\n" + CLOSING,
            first.out);
  EXPECT_EQ(0, first.exitCode);
  const std::string PACKED =
      header(2, 0, 2) + be32(28) + be32(37) + be32(47) + "left tile" + "right tile";
  const std::string EMPTY = header(2, 0, 2) + be32(28) + be32(28) + be32(28);
  EXPECT_EQ(PACKED, readFileBytes(dir / "t1/16.map"));
  EXPECT_EQ(EMPTY, readFileBytes(dir / "t3/16.map"));

  // The tiles deleted to free room: every package stays as it is.
  ASSERT_EQ(0, unlink((dir / LEFT).c_str()));
  ASSERT_EQ(0, unlink((dir / RIGHT).c_str()));
  writeFileBytes(dir / "map.conf", conf);
  RunResult again = runTessera({"-p"}, dir.path());
  EXPECT_EQ(BANNER + OPENING + heading("t1", 16) +
                "    Kept t1/16.map: no map tile of this zoom is stored.\n" + KEPT_T2 +
                heading("t3", 16) + "    Kept t3/16.map: no map tile of this zoom is stored.\n" +
                CLOSING,
            again.out);
  EXPECT_EQ(0, again.exitCode);
  EXPECT_EQ(PACKED, readFileBytes(dir / "t1/16.map"));
  EXPECT_EQ(FIRST, readFileBytes(dir / "t2/16.map"));
  EXPECT_EQ(SECOND, readFileBytes(dir / "t2/16-1.map"));
  EXPECT_EQ(EMPTY, readFileBytes(dir / "t3/16.map"));
  EXPECT_EQ(replaced(conf, "packed=0", "packed=1"), readFileBytes(dir / "map.conf"));
  EXPECT_EQ((std::vector<std::string>{".pack-16.grid", "16.map"}), listDirectory(dir / "t1"));
  EXPECT_EQ((std::vector<std::string>{"16-1.map", "16.map"}), listDirectory(dir / "t2"));

  // One tile back: its zoom is packed again, the deleted one taken over
  // from the package it was packed into.
  writeFileBytes(dir / RIGHT, "right tile");
  RunResult oneTile = runTessera({"-p"}, dir.path());
  EXPECT_EQ(BANNER + OPENING + heading("t1", 16) +
                "    In file 16.map will be written 2 map tiles of size 0 kB.\n"
                "Writing into file t1/16.map. Written 0 kB of data.\n" +
                KEPT_T2 + heading("t3", 16) +
                "    Kept t3/16.map: no map tile of this zoom is stored.\n" + CLOSING,
            oneTile.out);
  EXPECT_EQ(0, oneTile.exitCode);
  EXPECT_EQ(PACKED, readFileBytes(dir / "t1/16.map"));
}

// A tile longer than the limit less 24 bytes fits into no package: it is
// packed as missing and named after its package's report. The file is
// sparse, so it takes no room on disk.
TEST(Pack, TileTooLargeForAnyPackage) {
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=seznam\npacked=0\ntype=t1\nbegin_x=800\nbegin_y=100\nend_x=802\n"
                 "end_y=101\nzoom=16\n");
  writeFileBytes(dir / "t1/16_800000_100000", "");
  ASSERT_EQ(0, truncate((dir / "t1/16_800000_100000").c_str(), 2147483647 - 23));
  writeFileBytes(dir / "t1/16_801000_100000", "ab");

  RunResult run = runTessera({"-p"}, dir.path());
  EXPECT_EQ(BANNER + OPENING + heading("t1", 16) +
                "    In file 16.map will be written 2 map tiles of size 0 kB.\n"
                "        1 map tiles not found!\n"
                "        Tile file t1/16_800000_100000 is too large for a package; skipped.\n"
                "Writing into file t1/16.map. Written 0 kB of data.\n" + CLOSING,
            run.out);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(header(2, 0, 2) + be32(28) + be32(28) + be32(30) + "ab",
            readFileBytes(dir / "t1/16.map"));
}

// Whatever stands under a package's temporary name, a link to another file or
// a FIFO, is replaced: the linked file keeps its bytes and nothing waits.
TEST(Pack, WhatStandsAtTheTemporaryNameIsReplaced) {
  for (const char* what : {"link", "fifo"}) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf",
                   "api=seznam\npacked=0\ntype=t1\nbegin_x=800\nbegin_y=100\nend_x=802\n"
                   "end_y=101\nzoom=16\n");
    writeFileBytes(dir / "t1/16_800000_100000", "ab");
    writeFileBytes(dir / "precious", "the user's own file");
    const std::string temporary = dir / "t1/.pack-16.tmp";
    if (std::string(what) == "link") {
      ASSERT_EQ(0, symlink("../precious", temporary.c_str()));
    } else {
      ASSERT_EQ(0, mkfifo(temporary.c_str(), 0644));
    }
    RunOptions options;
    options.timeoutSeconds = 30;
    RunResult run = runTessera({"-p"}, dir.path(), options);
    EXPECT_EQ(0, run.exitCode) << what << run.out;
    EXPECT_EQ(header(2, 0, 2) + be32(28) + be32(30) + be32(30) + "ab",
              readFileBytes(dir / "t1/16.map"))
        << what;
    EXPECT_EQ("the user's own file", readFileBytes(dir / "precious")) << what;
    EXPECT_EQ((std::vector<std::string>{".pack-16.grid", "16.map", "16_800000_100000"}),
              listDirectory(dir / "t1"))
        << what;
  }
}

// A tile file that stands there but does not open counts as missing in the
// sizing report too, so the report's size is the package's. Run as an
// unprivileged user, for whom the file's permission bits count.
TEST(Pack, TileThatDoesNotOpenIsMissing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=seznam\npacked=0\ntype=t1\nbegin_x=800\nbegin_y=100\nend_x=802\n"
                 "end_y=101\nzoom=16\n");
  writeFileBytes(dir / "t1/16_800000_100000", "locked");
  writeFileBytes(dir / "t1/16_801000_100000", "ab");
  ASSERT_EQ(0, chmod((dir / "t1/16_800000_100000").c_str(), 0));
  for (const std::string& path : {dir.path(), dir / "t1"}) ASSERT_EQ(0, chmod(path.c_str(), 0777));
  ASSERT_EQ(0, chmod((dir / "map.conf").c_str(), 0666));

  const std::vector<std::string> AS_NOBODY = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  RunOptions options;
  options.cwd = dir.path();
  std::vector<std::string> probe = AS_NOBODY;
  probe.insert(probe.end(), {tesseraPath(), "-h"});
  if (runProgram(probe, options).exitCode != 0) {
    GTEST_SKIP() << "setpriv is missing, or the scratch directory is out of another user's reach";
  }
  std::vector<std::string> pack = AS_NOBODY;
  pack.insert(pack.end(), {tesseraPath(), "-p"});
  RunResult run = runProgram(pack, options);
  EXPECT_EQ(BANNER + OPENING + heading("t1", 16) +
                "    In file 16.map will be written 2 map tiles of size 0 kB.\n"
                "        1 map tiles not found!\n"
                "Writing into file t1/16.map. Written 0 kB of data.\n" + CLOSING,
            run.out);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(header(2, 0, 2) + be32(28) + be32(28) + be32(30) + "ab",
            readFileBytes(dir / "t1/16.map"));
}

// What stands at a tile's name counts as the writing pass will find it: a
// link (to a regular file or dangling), a FIFO (not waited on) and a
// directory are no tile, missing and said once for the zoom.
TEST(Pack, LinksFifosAndDirectoriesAtTileNames) {
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=seznam\npacked=0\ntype=t1\nbegin_x=800\nbegin_y=100\nend_x=805\n"
                 "end_y=101\nzoom=16\n");
  writeFileBytes(dir / "elsewhere", "linked");
  writeFileBytes(dir / "t1/16_804000_100000", "ab");
  ASSERT_EQ(0, symlink("../elsewhere", (dir / "t1/16_800000_100000").c_str()));
  ASSERT_EQ(0, symlink("../gone", (dir / "t1/16_801000_100000").c_str()));
  ASSERT_EQ(0, mkfifo((dir / "t1/16_802000_100000").c_str(), 0644));
  ASSERT_EQ(0, mkdir((dir / "t1/16_803000_100000").c_str(), 0755));
  RunResult run = runTessera({"-p"}, dir.path());
  EXPECT_EQ(BANNER + OPENING + heading("t1", 16) +
                "    In file 16.map will be written 5 map tiles of size 0 kB.\n"
                "        4 map tiles not found!\n"
                "        4 names of tiles are not regular files; skipped.\n"
                "Writing into file t1/16.map. Written 0 kB of data.\n" + CLOSING,
            run.out);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(header(5, 0, 5) + be32(40) + be32(40) + be32(40) + be32(40) + be32(40) + be32(42) +
                "ab",
            readFileBytes(dir / "t1/16.map"));
}

std::string googleName(const std::string& type, int x, int y, int zoom) {
  return type + "/v=" + type + "&x=" + std::to_string(x) + "&y=" + std::to_string(y) +
         "&zoom=" + std::to_string(zoom);
}

// google, two types and zooms 3 and 2: the rectangle (1, 2)-(2, 3) at zoom 3
// is (2, 4)-(4, 6) at zoom 2, and the second type starts again from zoom 3's.
TEST(Pack, GoogleTypesOverTheSameGrids) {
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=google\npacked=0\ntype=g1\ntype=g2\nbegin_x=1\nbegin_y=2\nend_x=2\n"
                 "end_y=3\nzoom=2\nzoom=3\nzoom_actual=3\n");
  std::string expected = BANNER + OPENING;
  for (const std::string type : {"g1", "g2"}) {
    const std::string big = type + std::string(3000, '3');
    writeFileBytes(dir / googleName(type, 1, 2, 3), big);
    // A tile of the zoom 3 grid scaled once too often.
    writeFileBytes(dir / googleName(type, 2, 4, 3), "wrong");
    for (int y = 4; y < 6; ++y) {
      for (int x = 2; x < 4; ++x) {
        writeFileBytes(dir / googleName(type, x, y, 2), type + std::to_string(x) + std::to_string(y));
      }
    }
    expected += heading(type, 3) +
                "    In file 3.map will be written 1 map tiles of size 2 kB.\n"
                "Writing into file " + type + "/3.map. Written 2 kB of data.\n" +
                heading(type, 2) +
                "    In file 2.map will be written 4 map tiles of size 0 kB.\n"
                "Writing into file " + type + "/2.map. Written 0 kB of data.\n";
  }
  expected += CLOSING;

  RunResult run = runTessera({"--pack"}, dir.path());
  EXPECT_EQ(expected, run.out);
  EXPECT_EQ(0, run.exitCode);
  for (const std::string type : {"g1", "g2"}) {
    EXPECT_EQ(header(1, 0, 1) + be32(24) + be32(3026) + type + std::string(3000, '3'),
              readFileBytes(dir / (type + "/3.map")))
        << type;
    EXPECT_EQ(header(4, 0, 4) + be32(36) + be32(40) + be32(44) + be32(48) + be32(52) + type +
                  "24" + type + "34" + type + "25" + type + "35",
              readFileBytes(dir / (type + "/2.map")))
        << type;
  }
}

// A package that cannot be created, written whole or renamed into place ends
// the phase with -13: the remaining zooms and types are not packed, map.conf
// keeps packed=0, and nothing is left under a temporary name.
TEST(Pack, PackageThatCannotBeWritten) {
  const std::string CONF = "api=seznam\npacked=0\ntype=t1\ntype=t2\n"
                           "begin_x=800\nbegin_y=100\nend_x=801\nend_y=101\nzoom=16\n";
  const std::string TILE = "t1/16_800000_100000";
  const std::string REPORT = heading("t1", 16) +
                             "    In file 16.map will be written 1 map tiles of size 4 kB.\n"
                             "Writing into file t1/16.map. ";
  const struct {
    const char* label;
    bool typeDirectory;
    bool directoryAtPackage;
    int64_t fileSizeLimit;
    std::string out;
  } CASES[] = {
      {"type directory missing", false, false, -1,
       heading("t1", 16) +
           "    In file 16.map will be written 1 map tiles of size 0 kB.\n"
           "        1 map tiles not found!\n"
           "Writing into file t1/16.map. "
           "Could not write package t1/16.map: No such file or directory\n"},
      {"file-size limit", true, false, 1000,
       REPORT + "Could not write package t1/16.map: File too large\n"},
      {"a directory stands at the package name", true, true, -1,
       REPORT + "Could not write package t1/16.map: Is a directory\n"},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", CONF);
    makeDirectories(dir / "t2");
    std::vector<std::string> listing;
    if (c.typeDirectory) {
      writeFileBytes(dir / TILE, std::string(5000, 'x'));
      listing.push_back("16.map");
      listing.push_back("16_800000_100000");
      if (c.directoryAtPackage) {
        writeFileBytes(dir / "t1/16.map/inner", "kept");
      } else {
        writeFileBytes(dir / "t1/16.map", "earlier package");
      }
    }
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    RunResult run = runTessera({"-p"}, dir.path(), options);
    EXPECT_EQ(BANNER + OPENING + c.out, run.out) << c.label;
    EXPECT_EQ(256 - 13, run.exitCode) << c.label;
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_FALSE(fileExists(dir / "map.conf~")) << c.label;
    EXPECT_EQ(listing, listDirectory(dir / "t1")) << c.label;
    EXPECT_EQ(std::vector<std::string>{}, listDirectory(dir / "t2")) << c.label;
    if (c.typeDirectory && !c.directoryAtPackage) {
      EXPECT_EQ("earlier package", readFileBytes(dir / "t1/16.map")) << c.label;
    }
  }
}

}  // namespace
