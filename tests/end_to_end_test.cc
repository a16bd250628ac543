// Whole jobs: the built tessera -a with the real wget against the local tile
// server, then the built tessera-inspect over what it wrote. Every tile of
// every package must be the bytes the server sent for that tile's path, and a
// second run must fetch nothing and write the same packages again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "util/jobs.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

// One zoom of a job as the test sees it: the URL path of every cell, in
// package order (row by row from the top), worked out here from the job's
// numbers alone.
struct ZoomCells {
  int32_t zoom;
  std::vector<std::string> paths;
  std::string grid;  // columns x rows, as tessera-inspect --job writes it: "7x6"
};

std::string hex(int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// seznam: tiles of side 2^(16 - zoom) units; row 0 is the top row, whose
// tiles end at end_y.
ZoomCells seznamCells(const std::string& type, int32_t zoom, int64_t beginX, int64_t beginY,
                      int64_t endX, int64_t endY) {
  ZoomCells cells{zoom, {}, ""};
  const int64_t span = int64_t(1) << (16 - zoom);
  const int64_t columns = (endX - beginX) / span, rows = (endY - beginY) / span;
  cells.grid = std::to_string(columns) + "x" + std::to_string(rows);
  for (int64_t row = 0; row < rows; ++row)
    for (int64_t column = 0; column < columns; ++column)
      cells.paths.push_back("/" + type + "/" + std::to_string(zoom) + "_" +
                            hex(beginX + column * span) + "000_" + hex(endY - (row + 1) * span) +
                            "000");
  return cells;
}

// google: the rectangle given at firstZoom doubles with each smaller zoom number.
ZoomCells googleCells(const std::string& type, int32_t zoom, int32_t firstZoom, int64_t beginX,
                      int64_t beginY, int64_t endX, int64_t endY) {
  ZoomCells cells{zoom, {}, ""};
  const int64_t factor = int64_t(1) << (firstZoom - zoom);
  cells.grid =
      std::to_string((endX - beginX) * factor) + "x" + std::to_string((endY - beginY) * factor);
  for (int64_t y = beginY * factor; y < endY * factor; ++y)
    for (int64_t x = beginX * factor; x < endX * factor; ++x)
      cells.paths.push_back("/mt/v=" + type + "&x=" + std::to_string(x) +
                            "&y=" + std::to_string(y) + "&zoom=" + std::to_string(zoom));
  return cells;
}

uint32_t fieldAt(const std::string& bytes, size_t at) {
  return (uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
         (uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// The tiles of a zoom read back from its packages by their header and table,
// in global index order. Fails the test on a package it cannot follow.
std::vector<std::string> tilesOfZoom(const std::string& typeDir, int32_t zoom) {
  std::vector<std::string> tiles;
  for (int k = 0;; ++k) {
    std::string name =
        typeDir + "/" + std::to_string(zoom) + (k > 0 ? "-" + std::to_string(k) : "") + ".map";
    if (k > 0 && !fileExists(name)) break;
    std::string package = readFileBytes(name);
    if (package.size() < 20) {
      ADD_FAILURE() << name << " is too short";
      break;
    }
    const uint32_t total = fieldAt(package, 4), first = fieldAt(package, 8),
                   end = fieldAt(package, 12);
    EXPECT_EQ(tiles.size(), first) << name;
    for (uint32_t j = 0; j < end - first; ++j) {
      const uint32_t from = fieldAt(package, 16 + 4 * j), to = fieldAt(package, 20 + 4 * j);
      if (to < from || to > package.size()) {
        ADD_FAILURE() << name << ": entry " << j;
        return tiles;
      }
      tiles.push_back(package.substr(from, to - from));
    }
    if (end == total) break;
  }
  return tiles;
}

struct Job {
  std::string api;
  std::vector<std::string> types;
  std::string conf;  // map.conf without the host line
  std::vector<ZoomCells> (*cells)(const std::string& type);
};

std::vector<ZoomCells> seznamJobCells(const std::string& type) {
  // The y extent 9 is no whole number of zoom-14 or zoom-15 tiles.
  std::vector<ZoomCells> zooms;
  for (int32_t zoom : {14, 15, 16})
    zooms.push_back(seznamCells(type, zoom, 0x8a30, 0x56c0, 0x8a40, 0x56c9));
  return zooms;
}

std::vector<ZoomCells> googleJobCells(const std::string& type) {
  std::vector<ZoomCells> zooms;
  for (int32_t zoom : {15, 14, 13}) zooms.push_back(googleCells(type, zoom, 15, 10, 20, 12, 23));
  return zooms;
}

// Prague (14.22 to 14.71 E, 49.94 to 50.18 N) at zooms 10, 7 and 5: each
// zoom's own tiles of the box, levels 7, 10 and 12.
std::vector<ZoomCells> boxJobCells(const std::string& type) {
  return {googleCells(type, 10, 10, 69, 43, 70, 44), googleCells(type, 7, 7, 552, 346, 554, 348),
          googleCells(type, 5, 5, 2209, 1385, 2216, 1391)};
}

const Job JOBS[] = {
    {"seznam",
     {"base-m", "hybrid-m"},
     "; seznam job\napi=seznam\npacked=0\ntype=base-m\noverlay=hybrid-m\n"
     "begin_x=8a30\nbegin_y=56c0\nend_x=8a40\nend_y=56c9\nzoom=16\nzoom=14\nzoom=15\n",
     seznamJobCells},
    {"google",
     {"m", "s"},
     "# google job, corners at zoom 14\napi=google\npacked=0\ntype=m\ntype=s\nzoom_actual=14\n"
     "begin_x=20\nbegin_y=40\nend_x=24\nend_y=46\nzoom=13\nzoom=15\nzoom=14\n",
     googleJobCells},
    {"google",
     {"m"},
     "# Prague, the area in degrees\napi=google\npacked=0\ntype=m\n"
     "bbox=14.22,49.94,14.71,50.18\nzoom=10\nzoom=7\nzoom=5\n",
     boxJobCells},
};

RunOptions localOnly() {
  RunOptions options;
  options.env = {"no_proxy=127.0.0.1"};
  return options;
}

// Runs the job twice: every tile must reach its package, and the rerun must
// change nothing.
void checkJob(const Job& job) {
  TileServer server;
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", job.conf + job.api + "_host=" + server.host() + "\n");

  RunResult first = runTessera({"-a"}, dir.path(), localOnly());
  ASSERT_EQ(0, first.exitCode) << first.out;
  const std::string CLOSING = "changed parameter 'packed' to positive value.";
  ASSERT_GE(first.out.size(), CLOSING.size());
  EXPECT_EQ(CLOSING, first.out.substr(first.out.size() - CLOSING.size())) << first.out;
  const size_t requestsAfterFirstRun = server.requests().size();
  // The server was asked for exactly the tiles of each zoom's rectangle.
  std::vector<std::string> wanted;
  for (const std::string& type : job.types) {
    for (const ZoomCells& zoom : job.cells(type))
      wanted.insert(wanted.end(), zoom.paths.begin(), zoom.paths.end());
  }
  std::vector<std::string> served = server.servedPaths();
  std::sort(wanted.begin(), wanted.end());
  std::sort(served.begin(), served.end());
  EXPECT_EQ(wanted, served);
  EXPECT_EQ(wanted.size(), requestsAfterFirstRun);

  RunOptions inDir;
  inDir.cwd = dir.path();
  std::vector<std::string> packageNames;
  for (const std::string& type : job.types) {
    for (const ZoomCells& zoom : job.cells(type)) {
      SCOPED_TRACE(type + " zoom " + std::to_string(zoom.zoom));
      // The inspector accepts the zoom's chain...
      RunResult chain =
          runProgram({inspectPath(), "--chain", type, std::to_string(zoom.zoom)}, inDir);
      EXPECT_EQ(0, chain.exitCode) << chain.err;
      EXPECT_EQ("", chain.err);
      EXPECT_NE(std::string::npos,
                chain.out.find(type + " zoom " + std::to_string(zoom.zoom) +
                               ": 1 package covers all " + std::to_string(zoom.paths.size()) +
                               (zoom.paths.size() == 1 ? " tile\n" : " tiles\n")))
          << chain.out;
      packageNames.push_back(type + "/" + std::to_string(zoom.zoom) + ".map");

      // ...and every cell holds what the server sent for its path.
      std::vector<std::string> tiles = tilesOfZoom(dir / type, zoom.zoom);
      std::vector<std::string> served = server.expectedBytes(zoom.paths);
      ASSERT_EQ(zoom.paths.size(), tiles.size());
      for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_FALSE(tiles[i].empty()) << zoom.paths[i];
        EXPECT_TRUE(tiles[i] == served[i]) << "tile " << i << " " << zoom.paths[i];
      }
    }
  }

  // The job's status walks the same zooms: each row has the zoom's grid,
  // every tile of it packed, and the job is complete.
  RunResult status = runProgram({inspectPath(), "--job"}, inDir);
  EXPECT_EQ(0, status.exitCode) << status.out << status.err;
  std::vector<std::string> rows, wantedRows;
  for (const std::string& line : lines(status.out)) {
    std::istringstream fields(line);
    std::string type, zoom, grid, tiles, stored, packed;
    if (!(fields >> type >> zoom >> grid >> tiles >> stored >> packed)) continue;
    if (std::find(job.types.begin(), job.types.end(), type) == job.types.end()) continue;
    if (zoom == "all") continue;
    rows.push_back(type + " " + zoom + " " + grid + " " + tiles + " " + packed);
  }
  for (const std::string& type : job.types) {
    for (const ZoomCells& zoom : job.cells(type)) {
      const std::string count = std::to_string(zoom.paths.size());  // below 1,000
      wantedRows.push_back(type + " " + std::to_string(zoom.zoom) + " " + zoom.grid + " " + count +
                           " " + count);
    }
  }
  std::sort(rows.begin(), rows.end());
  std::sort(wantedRows.begin(), wantedRows.end());
  EXPECT_EQ(wantedRows, rows) << status.out;
  EXPECT_NE(std::string::npos,
            status.out.find("Complete: every tile is packed or absent on the server\n"))
      << status.out;

  // The inspector's summary over all packages at once.
  std::vector<std::string> argv = {inspectPath()};
  argv.insert(argv.end(), packageNames.begin(), packageNames.end());
  RunResult summary = runProgram(argv, inDir);
  EXPECT_EQ(0, summary.exitCode) << summary.err;
  EXPECT_EQ(packageNames.size(),
            static_cast<size_t>(std::count(summary.out.begin(), summary.out.end(), '\n')));
  EXPECT_EQ(std::string::npos, summary.out.find(", 1 empty")) << summary.out;

  // A rerun fetches nothing, says the same and writes the same packages anew.
  std::vector<std::string> packagesBefore;
  std::vector<ino_t> inodesBefore;
  for (const std::string& name : packageNames) {
    packagesBefore.push_back(readFileBytes(dir / name));
    struct stat st;
    ASSERT_EQ(0, stat((dir / name).c_str(), &st));
    inodesBefore.push_back(st.st_ino);
  }
  RunResult second = runTessera({"-a"}, dir.path(), localOnly());
  EXPECT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(requestsAfterFirstRun, server.requests().size());
  for (size_t p = 0; p < packageNames.size(); ++p) {
    EXPECT_TRUE(packagesBefore[p] == readFileBytes(dir / packageNames[p])) << packageNames[p];
    struct stat st;
    ASSERT_EQ(0, stat((dir / packageNames[p]).c_str(), &st));
    EXPECT_NE(inodesBefore[p], st.st_ino) << packageNames[p] << " was not written anew";
  }
  EXPECT_NE(std::string::npos, readFileBytes(dir / "map.conf").find("\npacked=1\n"));
}

TEST(EndToEndTest, SeznamJobOfTwoTypesAndThreeZooms) { checkJob(JOBS[0]); }

TEST(EndToEndTest, GoogleJobOfTwoTypesAndThreeZooms) { checkJob(JOBS[1]); }

TEST(EndToEndTest, GoogleJobWithAnAreaInDegrees) { checkJob(JOBS[2]); }

// A tile the server refuses becomes an empty entry: the package stays valid
// and the inspector counts it.
TEST(EndToEndTest, RefusedTilesBecomeEmptyEntries) {
  TileServerOptions refusing;
  refusing.status = {"*&x=8&y=4&*=404"};
  TileServer server(refusing);
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", googleJob(server.host()));
  ASSERT_EQ(0, runTessera({"-a"}, dir.path(), localOnly()).exitCode);
  RunOptions inDir;
  inDir.cwd = dir.path();
  RunResult inspected = runProgram({inspectPath(), "m/2.map"}, inDir);
  EXPECT_EQ(0, inspected.exitCode) << inspected.err;
  EXPECT_NE(std::string::npos, inspected.out.find("; 4 tiles, 1 empty; ")) << inspected.out;
  std::vector<std::string> tiles = tilesOfZoom(dir / "m", 2);
  ASSERT_EQ(4u, tiles.size());
  EXPECT_TRUE(server.expectedBytes("/mt/v=m&x=7&y=3&zoom=2") == tiles[0]);
  EXPECT_TRUE(server.expectedBytes("/mt/v=m&x=8&y=3&zoom=2") == tiles[1]);
  EXPECT_TRUE(server.expectedBytes("/mt/v=m&x=7&y=4&zoom=2") == tiles[2]);
  EXPECT_EQ("", tiles[3]);
}

TEST(EndToEndTest, ExtractedTilesAreTheServedImages) {
  TileServer server;
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", googleJob(server.host(), 4));
  ASSERT_EQ(0, runTessera({"-a"}, dir.path(), localOnly()).exitCode);
  RunOptions inDir;
  inDir.cwd = dir.path();
  RunResult extracted = runProgram({inspectPath(), "--extract", "tiles", "m/2.map"}, inDir);
  EXPECT_EQ(0, extracted.exitCode) << extracted.err;
  EXPECT_EQ((std::vector<std::string>{"0.png", "1.png"}), listDirectory(dir / "tiles"));
  EXPECT_TRUE(server.expectedBytes("/mt/v=m&x=7&y=3&zoom=2") == readFileBytes(dir / "tiles/0.png"));
  EXPECT_TRUE(server.expectedBytes("/mt/v=m&x=8&y=3&zoom=2") == readFileBytes(dir / "tiles/1.png"));
}

// A zoom listed twice, apart (repeats are dropped only side by side): both
// phases take it twice, and every tile of it is kept and packed.
TEST(EndToEndTest, ZoomListedTwiceKeepsItsTiles) {
  const struct {
    const char* api;
    const char* job;
    const char* type;
    int32_t zoom;
    size_t tiles;
  } CASES[] = {
      {"seznam",
       "api=seznam\npacked=0\ntype=t\nbegin_x=800\nend_x=802\nbegin_y=100\nend_y=102\n"
       "zoom=16\nzoom=15\nzoom=16\n",
       "t", 16, 4},
      {"google",
       "api=google\npacked=0\ntype=t\nbegin_x=10\nend_x=12\nbegin_y=20\nend_y=21\n"
       "zoom=15\nzoom=14\nzoom=15\n",
       "t", 15, 2},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.api);
    TileServer server;
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", std::string(c.job) + c.api + "_host=" + server.host() + "\n");
    RunResult first = runTessera({"-a"}, dir.path(), localOnly());
    ASSERT_EQ(0, first.exitCode) << first.out;
    EXPECT_EQ(std::string::npos, first.out.find("not found")) << first.out;
    std::vector<std::string> tiles = tilesOfZoom(dir / c.type, c.zoom);
    ASSERT_EQ(c.tiles, tiles.size());
    for (const std::string& tile : tiles) EXPECT_FALSE(tile.empty());
    const size_t served = server.requests().size();
    RunResult second = runTessera({"-a"}, dir.path(), localOnly());
    EXPECT_EQ(0, second.exitCode) << second.out;
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(served, server.requests().size()) << "a rerun fetched tiles again";
  }
}

// A job folder copied without its file times after a resumed download: in
// the copy every tile the last fetcher passed over as stored is as new as
// the list. Packing the copy still finds and packs every tile whole.
TEST(EndToEndTest, JobCopiedWithoutItsTimesKeepsItsTiles) {
  TileServer server;
  ScratchDir dir;
  makeDirectories(dir / "job");
  writeFileBytes(dir / "job/map.conf",
                 "api=seznam\npacked=0\ntype=t\nbegin_x=800\nend_x=802\nbegin_y=100\n"
                 "end_y=102\nzoom=16\nseznam_host=" +
                     server.host() + "\n");
  RunResult first = runTessera({"-d"}, dir / "job", localOnly());
  ASSERT_EQ(0, first.exitCode) << first.out;
  std::vector<std::string> names;  // stored names, in list order
  std::vector<std::string> paths;
  std::string list = readFileBytes(dir / "job/t/list.lst");
  for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string url = list.substr(at, end - at);
    paths.push_back(url.substr(url.find('/', url.find("://") + 3)));
    names.push_back(url.substr(url.rfind('/') + 1));
  }
  ASSERT_EQ(4u, names.size());
  ASSERT_EQ(0, unlink((dir / "job/t/" + names[1]).c_str()));
  RunResult resumed = runTessera({"-d"}, dir / "job", localOnly());  // fetches one, skips three
  ASSERT_EQ(0, resumed.exitCode) << resumed.out;

  // The copy writes the list first and the tiles after it, the order in
  // which a plain copy makes every tile look newer than the list.
  makeDirectories(dir / "copy/t");
  writeFileBytes(dir / "copy/map.conf", readFileBytes(dir / "job/map.conf"));
  std::vector<std::string> order = {"list.lst", "log.txt"};
  order.insert(order.end(), names.begin(), names.end());
  for (const std::string& name : order)
    writeFileBytes(dir / "copy/t/" + name, readFileBytes(dir / "job/t/" + name));

  RunResult pack = runTessera({"-p"}, dir / "copy", localOnly());
  EXPECT_EQ(0, pack.exitCode) << pack.out;
  EXPECT_EQ(std::string::npos, pack.out.find("not found")) << pack.out;
  std::vector<std::string> tiles = tilesOfZoom(dir / "copy/t", 16);
  std::vector<std::string> served = server.expectedBytes(paths);
  std::sort(tiles.begin(), tiles.end());  // list order is not package order
  std::sort(served.begin(), served.end());
  EXPECT_TRUE(served == tiles);
}

// The longest google tile names a job accepts are stored by wget as they
// are, so the packer finds every tile.
TEST(EndToEndTest, LongestAcceptedTileNamesArePacked) {
  TileServer server;
  ScratchDir dir;
  const std::string type(219, 'g');  // "v=" type "&x=1&y=1&zoom=5": 236 bytes
  writeFileBytes(dir / "map.conf", "api=google\npacked=0\ntype=" + type +
                                       "\nbegin_x=1\nbegin_y=1\nend_x=2\nend_y=2\nzoom=5\n"
                                       "google_host=" +
                                       server.host() + "\n");
  RunResult run = runTessera({"-a"}, dir.path(), localOnly());
  ASSERT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("not found")) << run.out;
  std::vector<std::string> tiles = tilesOfZoom(dir / type, 5);
  ASSERT_EQ(1u, tiles.size());
  EXPECT_TRUE(server.expectedBytes("/mt/v=" + type + "&x=1&y=1&zoom=5") == tiles[0]);
}

// The big-endian field at offset of a package.
uint32_t be32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

// Corrupted copies of a package a real run wrote: the inspector names the
// first violation with its offset and exits with the code for its kind.
TEST(EndToEndTest, CorruptedCopiesOfARealPackageAreCaught) {
  TileServer server;
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", googleJob(server.host()));
  ASSERT_EQ(0, runTessera({"-a"}, dir.path(), localOnly()).exitCode);
  const std::string real = readFileBytes(dir / "m/2.map");
  ASSERT_EQ(20u + 4 * 4, static_cast<size_t>(be32At(real, 16)));  // 2 x 2 tiles, 5 entries
  auto withField = [&](size_t offset, const std::string& field) {
    std::string copy = real;
    copy.replace(offset, field.size(), field);
    return copy;
  };
  const uint32_t second = be32At(real, 20);
  const struct {
    const char* label;
    std::string bytes;
    std::string err;
    int exitCode;
  } CASES[] = {
      {"one byte cut off", real.substr(0, real.size() - 1),
       "offset 32: entry 4, the end of the data, is " + std::to_string(real.size()) +
           ", not the file length " + std::to_string(real.size() - 1),
       1},
      {"cut inside the table", real.substr(0, 30),
       "offset 16: the table of 5 entries ends at offset 36, past the end of the file at 30", 1},
      {"cut inside the header", real.substr(0, 12),
       "offset 12: the file has 12 bytes, fewer than the 20 of the smallest package", 4},
      {"wrong magic", withField(0, "MAQ"), "offset 0: magic is 4D 41 51, not 4D 41 50 (\"MAP\")",
       1},
      {"decreasing entry", withField(24, be32(second - 1)),
       "offset 24: entry 2 is " + std::to_string(second - 1) + ", smaller than entry 1 (" +
           std::to_string(second) + ")",
       1},
      {"wrong last entry", withField(32, be32(static_cast<uint32_t>(real.size()) + 1)),
       "offset 32: entry 4, the end of the data, is " + std::to_string(real.size() + 1) +
           ", not the file length " + std::to_string(real.size()),
       1},
  };
  RunOptions inDir;
  inDir.cwd = dir.path();
  for (const auto& c : CASES) {
    writeFileBytes(dir / "copy.map", c.bytes);
    RunResult inspected = runProgram({inspectPath(), "copy.map"}, inDir);
    EXPECT_EQ("tessera-inspect: copy.map: " + c.err + "\n", inspected.err) << c.label;
    EXPECT_EQ("", inspected.out) << c.label;
    EXPECT_EQ(c.exitCode, inspected.exitCode) << c.label;
  }
  EXPECT_EQ(0, runProgram({inspectPath(), "m/2.map"}, inDir).exitCode);
}

}  // namespace
