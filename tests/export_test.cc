// tessera-inspect --export on google jobs packed by tessera, the files read
// back by clients nobody here wrote: Python's sqlite3 and GDAL's MBTiles
// driver for MBTiles, the npm package pmtiles under node for PMTiles.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/child_process.h"
#include "util/external_program.h"
#include "util/png_image.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

struct TilePlace {
  int level;
  int x;
  int y;  // from the top
  bool operator<(const TilePlace& o) const {
    return level != o.level ? level < o.level : x != o.x ? x < o.x : y < o.y;
  }
};

std::string hex(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += DIGITS[c >> 4];
    text += DIGITS[c & 0xf];
  }
  return text;
}

std::string googleConf(int beginX, int beginY, int endX, int endY, const std::string& zooms,
                       const std::string& extra) {
  return "api=google\npacked=0\ntype=m\nbegin_x=" + std::to_string(beginX) +
         "\nbegin_y=" + std::to_string(beginY) + "\nend_x=" + std::to_string(endX) +
         "\nend_y=" + std::to_string(endY) + "\n" + zooms + extra +
         "google_host=127.0.0.1:9\n";
}

// The google job of two zooms: 15 (level 2, 2 x 2 tiles) and 14 (level 3,
// 4 x 4), each tile of its own colour except two of one colour at level 3,
// and level 3's tile (3, 3) absent. Packed by tessera -p from the stored
// tiles. tiles() holds every tile stored, by level and place.
class ColourJob {
 public:
  explicit ColourJob(const std::string& extra = "name=Colour test\nattribution=Test tiles\n") {
    writeFileBytes(dir_ / "map.conf", googleConf(0, 0, 2, 2, "zoom=15\nzoom=14\n", extra));
    for (int level = 2; level <= 3; ++level) {
      const int side = level == 2 ? 2 : 4;
      for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) {
          if (level == 3 && x == 3 && y == 3) continue;  // absent
          Rgb colour{20 + 60 * x, 20 + 60 * y, level == 2 ? 200 : 60};
          if (level == 3 && x == 1 && y == 0) colour = Rgb{20, 20, 60};  // as (0, 0)
          const std::string bytes = solidPng(256, 256, colour);
          tiles_[{level, x, y}] = bytes;
          writeFileBytes(dir_ / ("m/v=m&x=" + std::to_string(x) + "&y=" + std::to_string(y) +
                                 "&zoom=" + std::to_string(17 - level)),
                         bytes);
        }
      }
    }
    const RunResult packed = runTessera({"-p"}, dir_.path());
    EXPECT_EQ(0, packed.exitCode) << packed.out;
  }
  const ScratchDir& dir() const { return dir_; }
  const std::map<TilePlace, std::string>& tiles() const { return tiles_; }

 private:
  ScratchDir dir_;
  std::map<TilePlace, std::string> tiles_;
};

RunResult exportJob(const std::vector<std::string>& args, const std::string& cwd,
                    RunOptions options = {}) {
  std::vector<std::string> argv = {inspectPath(), "--export"};
  argv.insert(argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  return runProgram(argv, options);
}

// Runs a Python script with python3 and returns its standard output.
std::string runPython(const ScratchDir& dir, const std::string& python, const std::string& script,
                      const std::vector<std::string>& args) {
  writeFileBytes(dir / "check.py", script);
  std::vector<std::string> argv = {python, dir / "check.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult run = runProgram(argv);
  EXPECT_EQ(0, run.exitCode) << run.err;
  return run.out;
}

const char* const SQLITE_DUMP = R"(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print("application_id", db.execute("PRAGMA application_id").fetchone()[0])
for name, value in db.execute("SELECT name, value FROM metadata ORDER BY rowid"):
    print("meta", name, value)
for z, x, row, data in db.execute(
        "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles "
        "ORDER BY zoom_level, tile_column, tile_row"):
    print("tile", z, x, row, data.hex())
for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"):
    print("index", name)
)";

// What SQLITE_DUMP prints for the colour job's tiles and metadata.
std::string expectedDump(const ColourJob& job, const std::string& metadata,
                         const std::string& indexes) {
  std::map<std::string, std::string> rows;  // sorted as the query sorts
  char key[64];
  for (const auto& tile : job.tiles()) {
    const int row = (1 << tile.first.level) - 1 - tile.first.y;
    std::snprintf(key, sizeof key, "%02d %02d %02d", tile.first.level, tile.first.x, row);
    rows[key] = "tile " + std::to_string(tile.first.level) + " " + std::to_string(tile.first.x) +
                " " + std::to_string(row) + " " + hex(tile.second) + "\n";
  }
  std::string text = "application_id 1297105496\n" + metadata;
  for (const auto& row : rows) text += row.second;
  return text + indexes;
}

const char* const COLOUR_METADATA =
    "meta name Colour test\n"
    "meta format png\n"
    "meta bounds -180.0000000000,0.0000000000,0.0000000000,85.0511287798\n"
    "meta center -90.0000000000,66.5132604431,2\n"
    "meta minzoom 2\n"
    "meta maxzoom 3\n"
    "meta type baselayer\n"
    "meta attribution Test tiles\n";

TEST(ExportTest, MbtilesHoldsEveryTileAtItsFlippedRowForPythonsSqlite) {
  NEED_PROGRAM("python3", "python3");
  ColourJob job;
  std::vector<std::string> files = listDirectory(job.dir().path());
  const RunResult run = exportJob({"mbtiles", "colour.mbtiles"}, job.dir().path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ("", run.err);
  // Only the file itself is new: no temporary file, no journal.
  files.insert(files.begin(), "colour.mbtiles");
  EXPECT_EQ(files, listDirectory(job.dir().path()));
  const std::string folder = job.dir().path().substr(job.dir().path().rfind('/') + 1);
  EXPECT_EQ(
      "Exporting map type m to colour.mbtiles (MBTiles).\n"
      "Written colour.mbtiles: 19 tiles of 2 zooms.\n",
      run.out);
  const std::string dump =
      runPython(job.dir(), "python3", SQLITE_DUMP, {job.dir() / "colour.mbtiles"});
  EXPECT_EQ(expectedDump(job,
                         std::string(COLOUR_METADATA) + "meta description Map type m of the job in " +
                             folder + "\nmeta version 1\n",
                         "index name\nindex tile_index\n"),
            dump);
}

TEST(ExportTest, DedupeStoresEachDistinctTileOnceBehindTheTilesView) {
  NEED_PROGRAM("python3", "python3");
  ColourJob job;
  const RunResult run = exportJob({"mbtiles", "d.mbtiles", "--dedupe"}, job.dir().path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  const std::string dump = runPython(job.dir(), "python3", SQLITE_DUMP, {job.dir() / "d.mbtiles"});
  const std::string folder = job.dir().path().substr(job.dir().path().rfind('/') + 1);
  EXPECT_EQ(expectedDump(job,
                         std::string(COLOUR_METADATA) + "meta description Map type m of the job in " +
                             folder + "\nmeta version 1\n",
                         "index images_id\nindex map_index\nindex name\n"),
            dump);
  const std::string counts = runPython(job.dir(), "python3",
                                       "import sqlite3, sys\n"
                                       "db = sqlite3.connect(sys.argv[1])\n"
                                       "print(db.execute('SELECT count(*) FROM images').fetchone()[0],"
                                       " db.execute('SELECT count(*) FROM map').fetchone()[0])\n",
                                       {job.dir() / "d.mbtiles"});
  EXPECT_EQ("18 19\n", counts);
}

// A python3 that can import GDAL's bindings (python3-gdal installs them for
// the system's python3, which need not be the first on PATH); "" for none.
std::string pythonWithGdal() {
  for (const std::string python : {"python3", "/usr/bin/python3"}) {
    const RunResult probe = runProgram({python, "-c", "from osgeo import gdal"});
    if (probe.exitCode == 0) return python;
  }
  return "";
}

#define NEED_MODULE(found, what, variable)                                                    \
  do {                                                                                        \
    if (found) break;                                                                         \
    const char* required_ = getenv(variable);                                                 \
    if (required_ && std::string(required_) == "1") FAIL() << what << ", and " variable "=1"; \
    GTEST_SKIP() << what << "; skipped (set " variable "=1 to fail instead)";                 \
  } while (0)

const char* const GDAL_READ = R"(import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
band = ds.GetRasterBand(1)
gt = ds.GetGeoTransform()
print(ds.GetDriver().ShortName, ds.RasterXSize, ds.RasterYSize, band.GetOverviewCount())
print("%.4f %.4f" % (gt[1], gt[5]))
for x, y in ((640, 384), (128, 128), (384, 128), (896, 640)):
    print(x, y, " ".join(str(ds.GetRasterBand(b).ReadRaster(x, y, 1, 1)[0]) for b in (1, 2, 3)))
)";

TEST(ExportTest, GdalShowsEachTileInItsPlace) {
  const std::string python = pythonWithGdal();
  NEED_MODULE(!python.empty(), "GDAL's Python bindings are not installed (Debian python3-gdal)",
              "TESSERA_REQUIRE_GDAL");
  ColourJob job;
  const RunResult run = exportJob({"mbtiles", "colour.mbtiles"}, job.dir().path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  // Level 3 is 1024 x 1024 pixels of 2 * 20037508.34 / 2048 m; level 2 is
  // its one overview. The centre pixels of the tiles (2, 1), (0, 0), (1, 0)
  // (the colour of (0, 0)) and (3, 2) have the colours they were given.
  EXPECT_EQ(
      "MBTiles 1024 1024 1\n"
      "19567.8792 -19567.8792\n"
      "640 384 140 80 60\n"
      "128 128 20 20 60\n"
      "384 128 20 20 60\n"
      "896 640 200 140 60\n",
      runPython(job.dir(), python, GDAL_READ, {job.dir() / "colour.mbtiles"}));
}

// Whether node can load the npm package pmtiles (NODE_PATH names where it is
// installed, outside the project's tree).
bool nodeHasPmtiles() {
  if (findExternalProgram("node").empty()) return false;
  return runProgram({"node", "-e", "require('pmtiles')"}).exitCode == 0;
}

// Reads the archive with the npm reader over a small file source and prints
// its header and metadata as JSON, then for each "z x y" line of the list the
// tile's bytes in hexadecimal, or "none".
const char* const PMTILES_READ = R"(const fs = require("fs");
const { PMTiles } = require("pmtiles");
class FileSource {
  constructor(path) { this.path = path; this.fd = fs.openSync(path, "r"); }
  getKey() { return this.path; }
  async getBytes(offset, length) {
    const buffer = Buffer.alloc(length);
    const got = fs.readSync(this.fd, buffer, 0, length, offset);
    return { data: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + got) };
  }
}
(async () => {
  const archive = new PMTiles(new FileSource(process.argv[2]));
  const header = await archive.getHeader();
  console.log(JSON.stringify(header));
  console.log(JSON.stringify(await archive.getMetadata()));
  const lines = fs.readFileSync(process.argv[3], "utf8").split("\n").filter((l) => l);
  const out = [];
  for (const line of lines) {
    const [z, x, y] = line.split(" ").map(Number);
    const tile = await archive.getZxy(z, x, y);
    out.push(tile ? Buffer.from(tile.data).toString("hex") : "none");
  }
  console.log(out.join("\n"));
})();
)";

// The value of "key":VALUE in a one-line JSON object, as text.
std::string jsonField(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  const size_t at = json.find(quoted);
  if (at == std::string::npos) return "(missing)";
  const size_t from = at + quoted.size();
  size_t end = from;
  if (json[from] == '"') {
    end = json.find('"', from + 1) + 1;
  } else {
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
  }
  return json.substr(from, end - from);
}

// Reads `file` with the npm reader: the header and metadata lines, and the
// tiles asked for, in order.
std::vector<std::string> readPmtiles(const ScratchDir& dir, const std::string& file,
                                     const std::vector<TilePlace>& places) {
  std::string list;
  for (const TilePlace& p : places)
    list += std::to_string(p.level) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
  writeFileBytes(dir / "tiles.txt", list);
  writeFileBytes(dir / "read.js", PMTILES_READ);
  const RunResult run = runProgram({"node", dir / "read.js", file, dir / "tiles.txt"});
  EXPECT_EQ(0, run.exitCode) << run.err;
  return lines(run.out);
}

TEST(ExportTest, ThePmtilesReaderFindsEveryTileAndTheBoundsOfTheMbtilesFile) {
  NEED_MODULE(nodeHasPmtiles(), "node or the npm package pmtiles is missing (NODE_PATH)",
              "TESSERA_REQUIRE_NODE");
  ColourJob job;
  const RunResult run = exportJob({"pmtiles", "colour.pmtiles"}, job.dir().path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  std::vector<TilePlace> places;
  for (const auto& tile : job.tiles()) places.push_back(tile.first);
  places.push_back({3, 3, 3});  // the absent tile
  const std::vector<std::string> read = readPmtiles(job.dir(), job.dir() / "colour.pmtiles", places);
  ASSERT_EQ(places.size() + 2, read.size());
  const std::string& header = read[0];
  EXPECT_EQ("2", jsonField(header, "minZoom"));
  EXPECT_EQ("3", jsonField(header, "maxZoom"));
  // The bounds and centre of the MBTiles file of the same job, as Python's
  // sqlite3 reads them.
  ASSERT_EQ(0, exportJob({"mbtiles", "colour.mbtiles"}, job.dir().path()).exitCode);
  std::stringstream bounds(runPython(
      job.dir(), "python3",
      "import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "for key in ('bounds', 'center'):\n"
      "    print(db.execute(\"SELECT value FROM metadata WHERE name = ?\", (key,)).fetchone()[0]"
      ".replace(',', ' '))\n",
      {job.dir() / "colour.mbtiles"}));
  const char* const FIELDS[] = {"minLon", "minLat", "maxLon", "maxLat", "centerLon", "centerLat"};
  for (const char* field : FIELDS) {
    double value = 1000;
    bounds >> value;
    EXPECT_NEAR(value, std::stod(jsonField(header, field)), 1e-7) << field;
  }
  std::string centreLevel;
  bounds >> centreLevel;
  EXPECT_EQ(centreLevel, jsonField(header, "centerZoom"));
  // Version 3, clustered, gzipped directories, tiles as they are, the root
  // directory within the first 16,384 bytes.
  EXPECT_EQ("3", jsonField(header, "specVersion"));
  EXPECT_EQ("true", jsonField(header, "clustered"));
  EXPECT_EQ("2", jsonField(header, "internalCompression"));
  EXPECT_EQ("1", jsonField(header, "tileCompression"));
  EXPECT_LE(std::stoll(jsonField(header, "rootDirectoryOffset")) +
                std::stoll(jsonField(header, "rootDirectoryLength")),
            16384);
  EXPECT_EQ("19", jsonField(header, "numAddressedTiles"));
  EXPECT_EQ("19", jsonField(header, "numTileEntries"));
  EXPECT_EQ("18", jsonField(header, "numTileContents"));  // the two identical tiles stored once
  EXPECT_EQ("2", jsonField(header, "tileType"));
  EXPECT_EQ("0", jsonField(header, "leafDirectoryLength"));
  EXPECT_EQ("\"Test tiles\"", jsonField(read[1], "attribution"));
  EXPECT_EQ("\"Colour test\"", jsonField(read[1], "name"));
  EXPECT_EQ("\"baselayer\"", jsonField(read[1], "type"));
  const std::string folder = job.dir().path().substr(job.dir().path().rfind('/') + 1);
  EXPECT_EQ("\"Map type m of the job in " + folder + "\"", jsonField(read[1], "description"));
  size_t i = 2;
  for (const auto& tile : job.tiles())
    EXPECT_EQ(hex(tile.second), read[i++]) << tile.first.level << "/" << tile.first.x << "/"
                                           << tile.first.y;
  EXPECT_EQ("none", read[i]);
}

// The four tiles of level 1 follow each other along the curve: one tile of
// sea for all four is one entry of run length 4.
TEST(ExportTest, ConsecutiveEqualTilesAreOneRunLengthEntry) {
  NEED_MODULE(nodeHasPmtiles(), "node or the npm package pmtiles is missing (NODE_PATH)",
              "TESSERA_REQUIRE_NODE");
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", googleConf(0, 0, 2, 2, "zoom=16\n", "attribution=a\n"));
  const std::string sea = solidPng(8, 8, Rgb{30, 90, 200});
  for (const char* name : {"m/v=m&x=0&y=0&zoom=16", "m/v=m&x=1&y=0&zoom=16",
                           "m/v=m&x=0&y=1&zoom=16", "m/v=m&x=1&y=1&zoom=16"})
    writeFileBytes(dir / name, sea);
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  const RunResult run = exportJob({"pmtiles", "sea.pmtiles"}, dir.path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  const std::vector<std::string> read = readPmtiles(
      dir, dir / "sea.pmtiles", {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 0}});
  ASSERT_EQ(7u, read.size());
  EXPECT_EQ("4", jsonField(read[0], "numAddressedTiles"));
  EXPECT_EQ("1", jsonField(read[0], "numTileEntries"));
  EXPECT_EQ("1", jsonField(read[0], "numTileContents"));
  EXPECT_EQ(std::to_string(sea.size()), jsonField(read[0], "tileDataLength"));
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(hex(sea), read[i]) << i;
  EXPECT_EQ("none", read[6]);  // level 0 was not exported
}

TEST(ExportTest, TwentyThousandDistinctTilesNeedLeafDirectories) {
  NEED_MODULE(nodeHasPmtiles(), "node or the npm package pmtiles is missing (NODE_PATH)",
              "TESSERA_REQUIRE_NODE");
  // Zoom 9 is level 8; 200 x 100 tiles from (20, 60), each 8 x 8 pixels of
  // its own colour.
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", googleConf(20, 60, 220, 160, "zoom=9\n", ""));
  std::map<TilePlace, std::string> tiles;
  for (int x = 20; x < 220; ++x) {
    for (int y = 60; y < 160; ++y) {
      const int n = (x - 20) * 100 + (y - 60);
      const std::string bytes = solidPng(8, 8, Rgb{n % 256, n / 256, 7});
      tiles[{8, x, y}] = bytes;
      writeFileBytes(dir / ("m/v=m&x=" + std::to_string(x) + "&y=" + std::to_string(y) +
                            "&zoom=9"),
                     bytes);
    }
  }
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  const RunResult run = exportJob({"pmtiles", "many.pmtiles"}, dir.path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  std::vector<TilePlace> places;
  for (const auto& tile : tiles) places.push_back(tile.first);
  const std::vector<std::string> read = readPmtiles(dir, dir / "many.pmtiles", places);
  ASSERT_EQ(places.size() + 2, read.size());
  EXPECT_NE("0", jsonField(read[0], "leafDirectoryLength"));
  EXPECT_EQ("20000", jsonField(read[0], "numTileContents"));
  size_t i = 2;
  size_t wrong = 0;
  for (const auto& tile : tiles) wrong += hex(tile.second) != read[i++];
  EXPECT_EQ(0u, wrong);
}

// A job with bbox fetched from the tile server by wget: the file holds
// exactly the tiles the server answered, each at its own zoom's place.
TEST(ExportTest, ABoxJobExportsTheTilesOfEachZoomsOwnRectangle) {
  NEED_PROGRAM("python3", "python3");
  TileServer server;
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=google\npacked=0\ntype=m\nbbox=14.22,49.94,14.71,50.18\nzoom=10\nzoom=7\n"
                 "zoom=5\ngoogle_host=" + server.host() + "\n");
  RunOptions local;
  local.env = {"no_proxy=127.0.0.1"};
  ASSERT_EQ(0, runTessera({"-a"}, dir.path(), local).exitCode);
  const RunResult run = exportJob({"mbtiles", "box.mbtiles"}, dir.path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  // Every served path /mt/v=m&x=X&y=Y&zoom=Z as the row the file must hold.
  std::vector<std::string> expected;
  const std::vector<std::string> served = server.servedPaths();
  const std::vector<std::string> bytes = server.expectedBytes(served);
  for (size_t i = 0; i < served.size(); ++i) {
    int x = 0, y = 0, zoom = 0;
    ASSERT_EQ(3, std::sscanf(served[i].c_str(), "/mt/v=m&x=%d&y=%d&zoom=%d", &x, &y, &zoom))
        << served[i];
    const int level = 17 - zoom;
    expected.push_back("tile " + std::to_string(level) + " " + std::to_string(x) + " " +
                       std::to_string((1 << level) - 1 - y) + " " + hex(bytes[i]));
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> rows;
  for (const std::string& line :
       lines(runPython(dir, "python3", SQLITE_DUMP, {dir / "box.mbtiles"})))
    if (line.rfind("tile ", 0) == 0) rows.push_back(line);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(47u, rows.size());  // 1 + 4 + 42: each zoom's own rectangle
  EXPECT_EQ(expected, rows);
}

// The file is on the disk before it takes its name, and its folder after:
// fsync of the temporary file, its rename to OUT, fsync of the folder, as
// strace sees them.
TEST(ExportTest, TheFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
  NEED_PROGRAM("strace", "strace");
  ColourJob job;
  char* real = realpath(job.dir().path().c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  const std::string root = real;
  free(real);
  for (const char* format : {"mbtiles", "pmtiles"}) {
    RunOptions options;
    options.cwd = job.dir().path();
    // LeakSanitizer cannot run under ptrace; the sanitizer build runs this too.
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    const std::string out = std::string("synced.") + format;
    const RunResult run = runProgram({findExternalProgram("strace"), "-f", "-y", "-qq", "-o",
                                      job.dir() / "trace", "-e",
                                      "trace=fsync,fdatasync,rename,renameat,renameat2",
                                      inspectPath(), "--export", format, out},
                                     options);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    // Each successful call as "call path" (the descriptor's path for a
    // sync, the new name for a rename).
    std::vector<std::string> calls;
    std::string temporary;
    for (const std::string& line : lines(readFileBytes(job.dir() / "trace"))) {
      if (line.size() < 4 || line.compare(line.size() - 4, 4, " = 0") != 0) continue;
      const size_t lt = line.find('<'), gt = line.find('>');
      if (line.find("sync(") != std::string::npos && lt != std::string::npos) {
        calls.push_back("sync " + line.substr(lt + 1, gt - lt - 1));
      } else if (line.find("rename") != std::string::npos) {
        std::vector<std::string> names;
        for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
          const size_t close = line.find('"', at + 1);
          names.push_back(line.substr(at + 1, close - at - 1));
          at = close;
        }
        ASSERT_EQ(2u, names.size()) << line;
        temporary = names[0];
        calls.push_back("rename " + names[1]);
      }
    }
    ASSERT_EQ(0u, temporary.rfind(out + ".tmp-", 0)) << temporary;
    const std::vector<std::string> EXPECTED = {"sync " + root + "/" + temporary,
                                               "rename " + out, "sync " + root};
    EXPECT_EQ(EXPECTED, calls) << format;
  }
}

// A package written by hand with what tessera does not pack itself: a tile
// west of the world's edge and bytes that are no image.
TEST(ExportTest, TilesOutsideTheWorldAndNonImagesAreLeftOutAndCounted) {
  NEED_PROGRAM("python3", "python3");
  ScratchDir dir;
  // Zoom 16 is level 1, two tiles a side; the cells are x = -1, 0 and 1.
  writeFileBytes(dir / "map.conf", googleConf(-1, 0, 2, 1, "zoom=16\n", "attribution=a\n"));
  const std::string png = solidPng(4, 4, Rgb{1, 2, 3});
  const std::string text = "not an image";
  const uint32_t data = 20 + 4 * 3;  // header and the 4 entries
  writeFileBytes(dir / "m/16.map",
                 std::string("MAP\x02", 4) + be32(3) + be32(0) + be32(3) + be32(data) +
                     be32(data + static_cast<uint32_t>(png.size())) +
                     be32(data + 2 * static_cast<uint32_t>(png.size())) +
                     be32(data + 2 * static_cast<uint32_t>(png.size()) +
                          static_cast<uint32_t>(text.size())) +
                     png + png + text);
  for (const char* format : {"mbtiles", "pmtiles"}) {
    const std::string out = std::string("w.") + format;
    const RunResult run = exportJob({format, out}, dir.path());
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("Exporting map type m to " + out + " (" +
                  (format[0] == 'm' ? "MBTiles" : "PMTiles") +
                  ").\n"
                  "    1 tile is not a whole PNG, JPEG or WebP image: left out.\n"
                  "    1 tile lies outside the world of its level: left out.\n"
                  "Written " + out + ": 1 tile of 1 zoom.\n",
              run.out);
  }
  const std::vector<std::string> dump =
      lines(runPython(dir, "python3", SQLITE_DUMP, {dir / "w.mbtiles"}));
  ASSERT_LT(12u, dump.size());
  EXPECT_EQ("tile 1 0 1 " + hex(png), dump[11]);
  EXPECT_EQ("index name", dump[12]);
}

// Tiles of three formats, and no name key: the file is named by the most
// common format, with a note, and by the folder and the type. The tables
// are those MBTiles readers query, and a second tile at a place is refused.
TEST(ExportTest, MixedFormatsNameTheMostCommonAndTheFolderNamesTheMap) {
  NEED_PROGRAM("python3", "python3");
  ScratchDir dir;
  // Zoom 16 is level 1: the world in 2 x 2 tiles.
  writeFileBytes(dir / "map.conf", googleConf(0, 0, 2, 2, "zoom=16\n", "attribution=a\n"));
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x04zz\xff\xda\0\x03s", 13);
  const std::string TILES[][2] = {
      {"m/v=m&x=0&y=0&zoom=16", solidPng(4, 4, Rgb{1, 2, 3})},
      {"m/v=m&x=1&y=0&zoom=16", jpeg + "one\xff\xd9"},
      {"m/v=m&x=0&y=1&zoom=16", jpeg + "two\xff\xd9"},
      {"m/v=m&x=1&y=1&zoom=16", std::string("RIFF\x08\0\0\0WEBPVP8 ", 16)},
  };
  for (const auto& tile : TILES) writeFileBytes(dir / tile[0], tile[1]);
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  const std::string NOTE =
      "    Note: the tiles are of several formats (1 png, 2 jpg, 1 webp); the file names the "
      "most common, jpg.\n";
  for (const char* format : {"mbtiles", "pmtiles"}) {
    const std::string out = std::string("mixed.") + format;
    const RunResult run = exportJob({format, out}, dir.path());
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("Exporting map type m to " + out + " (" + (format[0] == 'm' ? "MBTiles" : "PMTiles") +
                  ").\n" + NOTE + "Written " + out + ": 4 tiles of 1 zoom.\n",
              run.out);
  }
  // PMTiles: the header's tile type (byte 99) is 3, JPEG.
  const std::string header = readFileBytes(dir / "mixed.pmtiles").substr(0, 127);
  ASSERT_EQ(127u, header.size());
  EXPECT_EQ(3, header[99]);
  const std::string folder = dir.path().substr(dir.path().rfind('/') + 1);
  const std::string script = R"py(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
meta = dict(db.execute("SELECT name, value FROM metadata"))
print(meta["name"], "|", meta["format"])
for table in ("metadata", "tiles"):
    print(table, [(c[1], c[2]) for c in db.execute("PRAGMA table_info(%s)" % table)])
print([(i[1], i[2]) for i in db.execute("PRAGMA index_list(tiles)")],
      [c[2] for c in db.execute("PRAGMA index_info(tile_index)")])
try:
    db.execute("INSERT INTO tiles VALUES (1, 1, 0, x'00')")
    print("a second tile at (1, 1, 0) taken")
except sqlite3.IntegrityError:
    print("a second tile at (1, 1, 0) refused")
)py";
  EXPECT_EQ(folder +
                " m | jpg\n"
                "metadata [('name', 'TEXT'), ('value', 'TEXT')]\n"
                "tiles [('zoom_level', 'INTEGER'), ('tile_column', 'INTEGER'), ('tile_row', "
                "'INTEGER'), ('tile_data', 'BLOB')]\n"
                "[('tile_index', 1)] ['zoom_level', 'tile_column', 'tile_row']\n"
                "a second tile at (1, 1, 0) refused\n",
            runPython(dir, "python3", script, {dir / "mixed.mbtiles"}));
}

// Zoom -10 is level 27, finer than tile IDs and the formats' readers go: a
// box within one tile there is packed, and left out of the export, said.
TEST(ExportTest, AZoomFinerThanLevel26IsLeftOutAndSaid) {
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=google\npacked=0\ntype=m\nbbox=14.4,50.08,14.4000001,50.0800001\nzoom=16\n"
                 "zoom=-10\nattribution=a\n");
  writeFileBytes(dir / "m/v=m&x=1&y=0&zoom=16", solidPng(4, 4, Rgb{1, 2, 3}));
  writeFileBytes(dir / "m/v=m&x=72477573&y=45472801&zoom=-10", solidPng(4, 4, Rgb{4, 5, 6}));
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  for (const char* format : {"mbtiles", "pmtiles"}) {
    const std::string out = std::string("fine.") + format;
    const RunResult run = exportJob({format, out}, dir.path());
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(
        "m zoom -10: level 27 is finer than the formats take (26): left out.\n"
        "Exporting map type m to " +
            out + " (" + (format[0] == 'm' ? "MBTiles" : "PMTiles") + ").\n" + "Written " + out +
            ": 1 tile of 1 zoom.\n",
        run.out);
  }
}

TEST(ExportTest, EachTypeGetsItsOwnFileAndAnOverlaySaysSo) {
  NEED_PROGRAM("python3", "python3");
  ScratchDir dir;
  writeFileBytes(dir / "map.conf",
                 "api=google\npacked=0\ntype=m\noverlay=h\nbegin_x=1\nbegin_y=1\nend_x=2\n"
                 "end_y=2\nzoom=15\nzoom=13\n");
  for (const char* type : {"m", "h"})
    writeFileBytes(dir / (std::string(type) + "/v=" + type + "&x=1&y=1&zoom=15"),
                   solidPng(4, 4, Rgb{1, 2, 3}));
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  // Zoom 13 has no package: that zoom is left out, and said.
  ASSERT_EQ(0, unlink((dir / "m/13.map").c_str()));
  const RunResult run = exportJob({"mbtiles", "out.mbtiles"}, dir.path());
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  EXPECT_EQ(
      "m zoom 13: no package: left out.\n"
      "Exporting map type m to out-m.mbtiles (MBTiles).\n"
      "Written out-m.mbtiles: 1 tile of 1 zoom.\n"
      "Warning: map.conf has no attribution key, so out-m.mbtiles carries no attribution; add "
      "the tile service's (attribution=...) before sharing it.\n"
      "Exporting map type h to out-h.mbtiles (MBTiles).\n"
      "Written out-h.mbtiles: 1 tile of 2 zooms.\n"
      "Warning: map.conf has no attribution key, so out-h.mbtiles carries no attribution; add "
      "the tile service's (attribution=...) before sharing it.\n",
      run.out);
  const std::string script =
      "import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "print(dict(db.execute('SELECT name, value FROM metadata'))['type'],"
      " db.execute('SELECT min(zoom_level), max(zoom_level) FROM tiles').fetchone())\n";
  EXPECT_EQ("baselayer (2, 2)\n", runPython(dir, "python3", script, {dir / "out-m.mbtiles"}));
  EXPECT_EQ("overlay (2, 2)\n", runPython(dir, "python3", script, {dir / "out-h.mbtiles"}));
  const RunResult one = exportJob({"pmtiles", "h.pmtiles", ".", "--type", "h"}, dir.path());
  EXPECT_EQ(0, one.exitCode) << one.err;
  EXPECT_TRUE(fileExists(dir / "h.pmtiles"));
}

TEST(ExportTest, JobsThatCannotBeExportedSayWhy) {
  ColourJob job;
  const std::string& dir = job.dir().path();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* err;
    int exitCode;
  };
  const Case CASES[] = {
      {"an unknown format", {"geotiff", "x.tif"},
       "tessera-inspect: --export FORMAT is mbtiles or pmtiles, not geotiff\n", 2},
      {"no file name", {"mbtiles"}, "tessera-inspect: --export takes FORMAT and OUT\n", 2},
      {"dedupe for PMTiles", {"pmtiles", "x.pmtiles", "--dedupe"},
       "tessera-inspect: --dedupe is for mbtiles; a PMTiles file stores each distinct tile "
       "once\n",
       2},
      {"two folders", {"mbtiles", "x.mbtiles", ".", "."},
       "tessera-inspect: --export takes FORMAT OUT [DIR] [--type T] [--dedupe]\n", 2},
      {"no such type", {"mbtiles", "x.mbtiles", "--type", "k"},
       "tessera-inspect: ./map.conf: the job has no map type k\n", 9},
  };
  for (const Case& c : CASES) {
    const RunResult run = exportJob(c.args, dir);
    std::string err = c.err;
    if (c.exitCode == 2) err += "Run tessera-inspect --help for the usage text.\n";
    EXPECT_EQ(err, run.err) << c.label;
    EXPECT_EQ(c.exitCode, run.exitCode) << c.label;
  }

  // A broken chain: the last package of zoom 14 cut short.
  const std::string package = readFileBytes(job.dir() / "m/14.map");
  writeFileBytes(job.dir() / "m/14.map", package.substr(0, package.size() - 1));
  RunResult run = exportJob({"mbtiles", "x.mbtiles"}, dir);
  EXPECT_EQ(9, run.exitCode);
  EXPECT_NE(std::string::npos, run.err.find("m zoom 14: the package chain is not whole; the job "
                                            "cannot be exported\n"))
      << run.err;
  // No package at all.
  ASSERT_EQ(0, unlink((job.dir() / "m/14.map").c_str()));
  ASSERT_EQ(0, unlink((job.dir() / "m/15.map").c_str()));
  run = exportJob({"mbtiles", "x.mbtiles"}, dir);
  EXPECT_EQ(9, run.exitCode);
  EXPECT_EQ("tessera-inspect: .: no package to export; pack the job with tessera -p first\n",
            run.err);

  // A seznam job.
  ScratchDir seznam;
  writeFileBytes(seznam / "map.conf",
                 "api=seznam\npacked=1\ntype=base-m\nbegin_x=8a30\nbegin_y=56c0\nend_x=8a40\n"
                 "end_y=56c8\nzoom=16\n");
  run = exportJob({"pmtiles", "x.pmtiles"}, seznam.path());
  EXPECT_EQ(9, run.exitCode);
  EXPECT_EQ(
      "tessera-inspect: ./map.conf: a seznam job cannot be exported: its tiles do not lie on "
      "the Web Mercator grid that MBTiles and PMTiles require\n",
      run.err);
  EXPECT_EQ((std::vector<std::string>{"map.conf"}), listDirectory(seznam.path()));
}

TEST(ExportTest, AFileThatCannotBeWrittenLeavesNothingBehind) {
  ColourJob job;
  const std::string& dir = job.dir().path();
  const std::vector<std::string> ALL = listDirectory(dir);
  for (const char* format : {"mbtiles", "pmtiles"}) {
    // Past a file-size limit of 2000 bytes the writes fail.
    RunOptions limited;
    limited.fileSizeLimit = 2000;
    RunResult run = exportJob({format, "big.out"}, dir, limited);
    EXPECT_EQ(6, run.exitCode) << format << run.out;
    EXPECT_EQ(0u, run.err.find("tessera-inspect: big.out: cannot write: ")) << run.err;
    // A file stands where the folder must go.
    run = exportJob({format, "map.conf/x.out"}, dir);
    EXPECT_EQ(6, run.exitCode) << format;
    EXPECT_EQ("tessera-inspect: map.conf/x.out: cannot write: Not a directory\n", run.err);
    EXPECT_EQ(ALL, listDirectory(dir)) << format;
  }
  // The job's own files are never taken over, under any name.
  const std::string conf = readFileBytes(job.dir() / "map.conf");
  const std::string package = readFileBytes(job.dir() / "m/14.map");
  const struct {
    const char* out;
    const char* err;
  } OWN[] = {
      {"map.conf", "tessera-inspect: map.conf: cannot write: is the job's own map.conf\n"},
      {"./m/../map.conf", "tessera-inspect: ./m/../map.conf: cannot write: is the job's own "
                          "map.conf\n"},
      {"m/14.map", "tessera-inspect: m/14.map: cannot write: is the job's own m/14.map\n"},
  };
  for (const auto& c : OWN) {
    const RunResult run = exportJob({"pmtiles", c.out}, dir);
    EXPECT_EQ(6, run.exitCode) << c.out;
    EXPECT_EQ(c.err, run.err);
  }
  EXPECT_EQ(conf, readFileBytes(job.dir() / "map.conf"));
  EXPECT_EQ(package, readFileBytes(job.dir() / "m/14.map"));
  // An earlier export stays whole when a later one fails.
  ASSERT_EQ(0, exportJob({"pmtiles", "keep.pmtiles"}, dir).exitCode);
  const std::string before = readFileBytes(job.dir() / "keep.pmtiles");
  RunOptions limited;
  limited.fileSizeLimit = 2000;
  EXPECT_EQ(6, exportJob({"pmtiles", "keep.pmtiles"}, dir, limited).exitCode);
  EXPECT_EQ(before, readFileBytes(job.dir() / "keep.pmtiles"));
}

// A package of `count` copies of one small PNG, written by the test as the
// packer would: the header, the offset table, the tiles back to back.
std::string packageOf(uint32_t count, const std::string& tile) {
  std::string bytes = std::string("MAP\x02", 4) + be32(count) + be32(0) + be32(count);
  const uint32_t data = 20 + 4 * count;
  bytes.reserve(data + count * tile.size());
  for (uint32_t j = 0; j <= count; ++j) bytes += be32(data + j * static_cast<uint32_t>(tile.size()));
  for (uint32_t j = 0; j < count; ++j) bytes += tile;
  return bytes;
}

TEST(ExportTest, ASignalStopsTheExportAndRemovesTheTemporaryFile) {
  // 600 x 500 tiles at zoom 7 (level 10): long enough to be caught under way.
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", googleConf(0, 0, 600, 500, "zoom=7\n", ""));
  writeFileBytes(dir / "m/7.map", packageOf(600 * 500, solidPng(2, 2, Rgb{9, 9, 9})));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* format : {"mbtiles", "pmtiles"}) {
      RunOptions options;
      options.cwd = dir.path();
      ChildProcess child({inspectPath(), "--export", format, "stop.out"}, options);
      ASSERT_TRUE(waitUntil([&] {
        for (const std::string& name : listDirectory(dir.path()))
          if (name.rfind("stop.out.tmp-", 0) == 0) return true;
        return !child.running();
      }));
      child.signalGroup(signal);
      const RunResult run = child.wait();
      EXPECT_EQ(signal, run.signal) << format << " " << run.out << run.err;
      const std::vector<std::string> ALL = {"m", "map.conf"};
      EXPECT_EQ(ALL, listDirectory(dir.path())) << format << " " << signal;
    }
  }
}

}  // namespace
