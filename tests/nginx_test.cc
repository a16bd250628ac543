// The download phase of the built tessera with real wget against a real web
// server: nginx on 127.0.0.1, started by each test in its own scratch folder.
// Stopped in the middle of a tile sent without a length, stopped for good,
// answering some tiles with errors, or behind a wgetrc that wget refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "util/child_process.h"
#include "util/jobs.h"
#include "util/external_program.h"
#include "util/nginx_server.h"
#include "util/package_bytes.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const char* const BANNER = "Tessera Downloader v0.1.1.3\n\n";
const int DOWNLOAD_FAILED_STATUS = 256 - 12;

std::string couldNotFetch(int failed, int total, const std::string& type,
                          const std::string& reason = "") {
  return "Could not fetch " + std::to_string(failed) + " of " + std::to_string(total) +
         " map tiles of type " + type + " (see " + type + "/log.txt)." +
         (reason.empty() ? "" : " wget: " + reason);
}

// The console output of a one-zoom seznam download: per type its lines and,
// where given, its "Could not fetch" line.
std::string downloadOutput(const std::vector<std::string>& types, int tiles,
                           const std::vector<std::string>& failureLines) {
  std::string out = std::string(BANNER) + "Downloading map tiles.\n\n";
  for (size_t i = 0; i < types.size(); ++i) {
    out += creating(types[i]) + "    " + std::to_string(tiles) +
           " tiles for download in zoom 16.\n" + notice(std::to_string(tiles), types[i]);
    if (i < failureLines.size() && !failureLines[i].empty()) out += failureLines[i] + "\n";
  }
  return out + "Download complete.";
}

// seznam, zoom 16, `columns` tiles in a row from x = 0x800 and `rows` rows
// from y = 0x100.
std::string seznamConf(const std::string& host, int columns, int rows,
                       const std::string& types = "type=base\n") {
  return "api=seznam\npacked=1\n" + types + "begin_x=800\nend_x=" + std::to_string(800 + columns) +
         "\nbegin_y=100\nend_y=" + std::to_string(100 + rows) + "\nzoom=16\nseznam_host=" + host +
         "\n";
}

// The URL path of the seznam tile at zoom 16, column and row of the job above.
std::string seznamPath(const std::string& type, int column, int row) {
  return "/" + type + "/16_80" + std::to_string(column) + "000_10" + std::to_string(row) + "000";
}

std::string nameOf(const std::string& urlPath) { return urlPath.substr(urlPath.rfind('/') + 1); }

// The tiles of a 2 x 2 job in download order (rows from y = 0x100 up).
const std::vector<std::string> PATHS = {seznamPath("base", 0, 0), seznamPath("base", 1, 0),
                                        seznamPath("base", 0, 1), seznamPath("base", 1, 1)};

// Tiles compared without printing their bytes: a failure shows the lengths.
testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  size_t common = 0;
  while (common < expected.size() && common < actual.size() && expected[common] == actual[common]) {
    ++common;
  }
  return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                     << " were expected, the first " << common << " alike";
}

RunOptions withWgetrc(const std::string& wgetrcSetting) {
  RunOptions options;
  options.env = {wgetrcSetting};
  return options;
}

}  // namespace

// What the tests below rely on: nginx serves the files under the tile URL
// paths of both APIs, the chunked answer comes without a Content-Length and
// byte for byte, status paths give their status, and a restart keeps the port.
TEST(Nginx, ServerAnswersAsTheTestsNeed) {
  NEED_PROGRAM("nginx", "nginx-light");
  NginxOptions options;
  options.chunked = true;
  options.status = {{"/base/16_801000_100000", 403}};
  NginxServer server(options);
  const std::vector<std::string> paths = {PATHS[0], "/mt/v=m&x=10&y=20&zoom=15"};
  const std::vector<std::string> tiles = server.putTiles(paths, 20000);
  ScratchDir dir;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "restarted");
    for (size_t i = 0; i < paths.size(); ++i) {
      RunResult run = runProgram({"wget", "-S", "-O", dir / "tile", server.origin() + paths[i]});
      EXPECT_EQ(0, run.exitCode) << run.err;
      EXPECT_NE(std::string::npos, run.err.find("Transfer-Encoding: chunked")) << run.err;
      EXPECT_EQ(std::string::npos, run.err.find("Content-Length")) << run.err;
      EXPECT_TRUE(sameBytes(tiles[i], readFileBytes(dir / "tile"))) << paths[i];
    }
    RunResult refused = runProgram({"wget", "-O", dir / "refused", server.origin() + PATHS[1]});
    EXPECT_NE(std::string::npos, refused.err.find("ERROR 403")) << refused.err;
    RunResult missing = runProgram({"wget", "-O", dir / "missing", server.origin() + PATHS[2]});
    EXPECT_NE(std::string::npos, missing.err.find("ERROR 404")) << missing.err;
    int port = server.port();
    server.stop();
    EXPECT_FALSE(server.running());
    server.start();
    EXPECT_EQ(port, server.port());
  }
  EXPECT_EQ(paths.size() * 2, server.servedPaths().size());
}

// A tile sent without a length and cut in the middle, as a server stopped
// part-way leaves it: wget logs it as stored. It must not stay: it is
// removed and counted, the next run fetches it again, and the package holds
// every tile byte for byte.
TEST(Nginx, ChunkedTileCutMidTransferIsFetchedAgain) {
  NEED_PROGRAM("nginx", "nginx-light");
  const std::string CUT = PATHS[2];
  const int64_t TILE_SIZE = 40000;
  NginxOptions options;
  options.chunked = true;
  options.slow = {CUT};  // 8 KiB at once, then 8 KiB a second
  NginxServer server(options);
  const std::vector<std::string> tiles = server.putTiles(PATHS, TILE_SIZE);
  ScratchDir job;
  writeFileBytes(job / "map.conf", seznamConf(server.host(), 2, 2));
  RunOptions run = withWgetrc(writeQuickWgetrc(job));
  run.cwd = job.path();

  ChildProcess tessera({tesseraPath(), "-d"}, run);
  const std::string cutFile = job / "base/" + nameOf(CUT);
  ASSERT_TRUE(waitUntil([&] { return readFileBytes(cutFile).size() >= 8192; }));
  server.stop();
  RunResult first = tessera.wait();
  // The cut tile and the one after it, which found the server down.
  // Their reasons differ (one cut, one refused): none is said.
  EXPECT_EQ(downloadOutput({"base"}, 4, {couldNotFetch(2, 4, "base")}), first.out);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, first.exitCode);
  EXPECT_FALSE(fileExists(cutFile))
      << "a cut tile of " << readFileBytes(cutFile).size() << " bytes was kept";
  EXPECT_TRUE(sameBytes(tiles[0], readFileBytes(job / "base/" + nameOf(PATHS[0]))));
  EXPECT_TRUE(sameBytes(tiles[1], readFileBytes(job / "base/" + nameOf(PATHS[1]))));

  // Restarted on the same port, still without lengths, now at full speed.
  options.slow.clear();
  server.restart(options);
  RunResult second = runTessera({"-a"}, job.path(), run);
  EXPECT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("Could not fetch")) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("not found")) << second.out;
  for (size_t i = 0; i < PATHS.size(); ++i) {
    EXPECT_TRUE(sameBytes(tiles[i], readFileBytes(job / "base/" + nameOf(PATHS[i])))) << PATHS[i];
  }
  // Package order: the top row (y = 0x101) first.
  PackageBytes package = splitPackage(readFileBytes(job / "base/16.map"));
  ASSERT_TRUE(package.whole) << package.fault;
  const std::vector<std::string> packageOrder = {tiles[2], tiles[3], tiles[0], tiles[1]};
  ASSERT_EQ(packageOrder.size(), package.tiles.size());
  for (size_t k = 0; k < packageOrder.size(); ++k) {
    EXPECT_TRUE(sameBytes(packageOrder[k], package.tiles[k])) << "tile " << k << " of 16.map";
  }
}

// The server stopped for good: every tile is counted, type by type, each
// line before the next type begins, and the run ends with -12.
TEST(Nginx, ServerDownCountsEveryTile) {
  NEED_PROGRAM("nginx", "nginx-light");
  NginxServer server;
  server.stop();
  ScratchDir job;
  const std::string conf = seznamConf(server.host(), 2, 2, "type=base\noverlay=over\n");
  writeFileBytes(job / "map.conf", conf);
  RunResult run = runTessera({"-d"}, job.path(), withWgetrc(writeQuickWgetrc(job)));
  EXPECT_EQ(downloadOutput({"base", "over"}, 4,
                           {couldNotFetch(4, 4, "base", "Connection refused."),
                            couldNotFetch(4, 4, "over", "Connection refused.")}),
            run.out);
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode);
  for (const char* type : {"base", "over"}) {
    EXPECT_EQ((std::vector<std::string>{"list.lst", "log.txt"}), listDirectory(job / type)) << type;
  }
  std::string downloaded = conf;
  EXPECT_EQ(downloaded.replace(downloaded.find("packed=1"), 8, "packed=0"),
            readFileBytes(job / "map.conf"));
}

// Error answers: every refusal or server fault counts; 404 and 410 (the
// server has no such tile) do not, and alone they leave the run as it was.
TEST(Nginx, ErrorAnswersCountExceptNotFoundAndGone) {
  NEED_PROGRAM("nginx", "nginx-light");
  // Eight tiles in a row: x = 0x800 to 0x807 at y = 0x100.
  std::vector<std::string> row;
  for (int column = 0; column < 8; ++column) row.push_back(seznamPath("base", column, 0));
  const struct {
    const char* label;
    std::map<int, int> status;  // column -> status; 404 is a missing file
    int failed;
  } CASES[] = {
      {"403 and 500 among 404 and 410", {{1, 403}, {2, 404}, {4, 500}, {5, 404}, {6, 410}}, 2},
      {"401, 429 and 503", {{0, 401}, {3, 429}, {7, 503}, {5, 404}}, 3},
      {"only 404 and 410", {{2, 404}, {3, 410}, {6, 404}}, 0},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    NginxOptions options;
    std::vector<std::string> present;
    for (int column = 0; column < 8; ++column) {
      auto status = c.status.find(column);
      if (status == c.status.end()) {
        present.push_back(row[column]);
      } else if (status->second != 404) {
        options.status[row[column]] = status->second;
      }
    }
    NginxServer server(options);
    const std::vector<std::string> tiles = server.putTiles(present);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host(), 8, 1));
    RunResult run = runTessera({"-d"}, job.path(), withWgetrc(writeQuickWgetrc(job)));
    EXPECT_EQ(downloadOutput({"base"}, 8, {c.failed ? couldNotFetch(c.failed, 8, "base") : ""}),
              run.out);
    EXPECT_EQ(c.failed ? DOWNLOAD_FAILED_STATUS : 0, run.exitCode);
    std::vector<std::string> stored = {"list.lst", "log.txt"};
    for (size_t i = 0; i < present.size(); ++i) {
      EXPECT_TRUE(sameBytes(tiles[i], readFileBytes(job / "base/" + nameOf(present[i]))))
          << present[i];
      stored.push_back(nameOf(present[i]));
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, listDirectory(job / "base"));
  }
}

// A wgetrc that wget refuses: timestamping conflicts with -nc (wget ends
// with status 1), or a setting it does not know (status 2). wget starts
// nothing, and the line says so with wget's own message.
TEST(Nginx, RefusedWgetrcIsSaid) {
  NEED_PROGRAM("nginx", "nginx-light");
  const struct {
    const char* label;
    const char* line;
    const char* message;  // part of wget's own message
  } CASES[] = {
      {"timestamping", "timestamping = on\n", "Can't timestamp and not clobber old files"},
      {"unknown setting", "no_such_setting = 1\n", "no_such_setting"},
  };
  NginxServer server;
  server.putTiles(PATHS);
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    ScratchDir job;
    writeFileBytes(job / "map.conf", seznamConf(server.host(), 2, 2));
    writeFileBytes(job / "refused.wgetrc", std::string("tries = 2\nwaitretry = 0\n") + c.line);
    RunResult run =
        runTessera({"-d"}, job.path(), withWgetrc("WGETRC=" + (job / "refused.wgetrc")));
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode);
    // Up to the line, as ever; then wget's reason, then the end of the phase.
    std::string head = downloadOutput({"base"}, 4, {couldNotFetch(4, 4, "base")});
    head = head.substr(0, head.size() - std::string("\nDownload complete.").size());
    EXPECT_EQ(head, run.out.substr(0, head.size())) << run.out;
    const std::string rest = run.out.size() > head.size() ? run.out.substr(head.size()) : "";
    EXPECT_NE(std::string::npos, rest.find(c.message)) << rest;
    const std::string END = "\nDownload complete.";
    EXPECT_EQ(END, rest.substr(rest.size() - std::min(rest.size(), END.size()))) << rest;
    for (const std::string& name : listDirectory(job / "base")) {
      EXPECT_TRUE(name == "list.lst" || name == "log.txt") << name;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

// A zoom of 16 x 8 tiles packed, its tiles deleted to free room, then
// fetched again while the server fails 112 of the 128: the package still
// holds every tile byte for byte, the 16 fetched again and the 112 taken
// over from the package they were packed into, whether the second run is
// -a or -d then -p.
TEST(Nginx, RefetchThatFailsMostTilesKeepsEveryPackedTile) {
  NEED_PROGRAM("nginx", "nginx-light");
  const int COLUMNS = 16, ROWS = 8;
  auto pathOf = [](int column, int row) {
    char name[64];
    std::snprintf(name, sizeof name, "/base/16_%x000_%x000", 0x800 + column, 0x100 + row);
    return std::string(name);
  };
  std::vector<std::string> paths;  // in package order: the top row first
  for (int row = ROWS - 1; row >= 0; --row) {
    for (int column = 0; column < COLUMNS; ++column) paths.push_back(pathOf(column, row));
  }
  for (const char* second : {"-a", "-d then -p"}) {
    SCOPED_TRACE(second);
    NginxServer server;
    const std::vector<std::string> tiles = server.putTiles(paths, 20000);
    ScratchDir job;
    const std::string conf = "api=seznam\npacked=0\ntype=base\nbegin_x=800\nend_x=810\n"
                             "begin_y=100\nend_y=108\nzoom=16\nseznam_host=" +
                             server.host() + "\n";
    writeFileBytes(job / "map.conf", conf);
    RunOptions run = withWgetrc(writeQuickWgetrc(job));
    ASSERT_EQ(0, runTessera({"-a"}, job.path(), run).exitCode);
    const std::string packed = readFileBytes(job / "base/16.map");
    for (const std::string& path : paths) {
      ASSERT_EQ(0, unlink((job / "base/" + nameOf(path)).c_str())) << path;
    }

    // Every tile but each eighth one now fails.
    NginxOptions failing;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i % 8 != 0) failing.status[paths[i]] = 500;
    }
    server.restart(failing);
    writeFileBytes(job / "map.conf", conf);
    if (std::string(second) == "-a") {
      RunResult again = runTessera({"-a"}, job.path(), run);
      EXPECT_EQ(DOWNLOAD_FAILED_STATUS, again.exitCode) << again.out;
      EXPECT_NE(std::string::npos, again.out.find(couldNotFetch(112, 128, "base"))) << again.out;
      EXPECT_NE(std::string::npos,
                again.out.find("    In file 16.map will be written 128 map tiles of size "))
          << again.out;
      EXPECT_EQ(std::string::npos, again.out.find("not found")) << again.out;
    } else {
      RunResult download = runTessera({"-d"}, job.path(), run);
      EXPECT_EQ(DOWNLOAD_FAILED_STATUS, download.exitCode) << download.out;
      RunResult pack = runTessera({"-p"}, job.path(), run);
      EXPECT_EQ(0, pack.exitCode) << pack.out;
      EXPECT_EQ(std::string::npos, pack.out.find("not found")) << pack.out;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(i % 8 == 0, fileExists(job / "base/" + nameOf(paths[i]))) << paths[i];
    }
    PackageBytes package = splitPackage(readFileBytes(job / "base/16.map"));
    ASSERT_TRUE(package.whole) << package.fault;
    ASSERT_EQ(tiles.size(), package.tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
      EXPECT_TRUE(sameBytes(tiles[i], package.tiles[i])) << "tile " << i << " of 16.map";
    }
    EXPECT_EQ(packed, readFileBytes(job / "base/16.map"));
  }
}

// A server that answers with status 200 and a page that is no image, with
// nothing, or with a PNG cut after its first chunk, every file sent without
// a length and served as image/png: the page is set aside and said, the
// empty tile packed as an empty entry, the cut one removed; once the server
// answers with images the next run fetches them and the job is complete.
// Every file the inspector extracts then is the image its extension says,
// as ImageMagick decodes it.
TEST(Nginx, AnswersThatAreNoImageAreSetAsideAndFetchedAgain) {
  NEED_PROGRAM("nginx", "nginx-light");
  NEED_PROGRAM("identify", "imagemagick");
  NginxOptions options;
  options.chunked = true;
  options.defaultType = "image/png";
  NginxServer server(options);
  const std::vector<std::string> paths = {"/mt/v=m&x=7&y=3&zoom=2", "/mt/v=m&x=8&y=3&zoom=2",
                                          "/mt/v=m&x=7&y=4&zoom=2", "/mt/v=m&x=8&y=4&zoom=2"};
  const std::vector<std::string> tiles = server.putTiles(paths);
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>Too many requests</title></head>\n"
      "<body>You sent too many requests.</body></html>\n";
  server.putFile(paths[0], page);
  server.putFile(paths[1], "");
  server.putFile(paths[2], tiles[2].substr(0, 33));
  ScratchDir job;
  writeFileBytes(job / "map.conf", googleJob(server.host()));

  RunResult first = runTessera({"-a"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, first.exitCode) << first.out;
  const std::string said =
      "Could not fetch 2 of 4 map tiles of type m (see m/log.txt); 1 of them were not images "
      "(see m/rejected.lst).\n";
  EXPECT_NE(std::string::npos, first.out.find(said)) << first.out;
  EXPECT_EQ(first.out.find("not images"), first.out.rfind("not images")) << "said once";
  EXPECT_EQ(page, readFileBytes(job / "m/rejected/" + nameOf(paths[0])));
  EXPECT_EQ(server.origin() + paths[0] + " " + std::to_string(page.size()) +
                " <!DOCTYPE html>\\x0a<html><head><title>Too many requests</title>\n",
            readFileBytes(job / "m/rejected.lst"));
  EXPECT_FALSE(fileExists(job / "m/" + nameOf(paths[0])));
  EXPECT_FALSE(fileExists(job / "m/" + nameOf(paths[2]))) << "the cut tile is removed";
  EXPECT_EQ("", readFileBytes(job / "m/" + nameOf(paths[1])));
  PackageBytes packed = splitPackage(readFileBytes(job / "m/2.map"));
  ASSERT_TRUE(packed.whole) << packed.fault;
  // Package order: the rows from y 3 down, x 7 then 8.
  EXPECT_EQ((std::vector<std::string>{"", "", "", tiles[3]}), packed.tiles);
  RunResult status = runProgram({inspectPath(), "--job", job.path()});
  EXPECT_EQ(8, status.exitCode) << status.out;

  // The server answers with images again.
  server.putFile(paths[0], tiles[0]);
  server.putFile(paths[2], tiles[2]);
  RunResult second = runTessera({"-a"}, job.path());
  EXPECT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("Could not fetch")) << second.out;
  packed = splitPackage(readFileBytes(job / "m/2.map"));
  ASSERT_TRUE(packed.whole) << packed.fault;
  EXPECT_EQ((std::vector<std::string>{tiles[0], "", tiles[2], tiles[3]}), packed.tiles);
  status = runProgram({inspectPath(), "--job", job.path()});
  EXPECT_EQ(0, status.exitCode) << status.out;
  EXPECT_NE(std::string::npos, status.out.find("Complete: ")) << status.out;

  RunResult extracted = runProgram({inspectPath(), "--extract", job / "out", job / "m/2.map"});
  ASSERT_EQ(0, extracted.exitCode) << extracted.out;
  const std::vector<std::string> files = listDirectory(job / "out");
  EXPECT_EQ(3u, files.size());
  const std::map<std::string, std::string> KINDS = {
      {"png", "PNG"}, {"jpg", "JPEG"}, {"gif", "GIF"}, {"webp", "WEBP"}};
  for (const std::string& file : files) {
    const std::string extension = file.substr(file.rfind('.') + 1);
    RunResult identified = runProgram({"identify", "-format", "%m", job / "out/" + file});
    EXPECT_EQ(0, identified.exitCode) << file << ": " << identified.err;
    const auto kind = KINDS.find(extension);
    ASSERT_NE(KINDS.end(), kind) << file;
    EXPECT_EQ(kind->second, identified.out) << file;
  }
}

// Two fetchers, three of the four answers a page, so each share of two
// tiles meets one at least: the type's line counts them all once,
// rejected.lst names each, and every body is kept in rejected/.
TEST(Nginx, AnswersThatAreNoImageAreCountedOverTheShares) {
  NEED_PROGRAM("nginx", "nginx-light");
  NginxOptions options;
  options.defaultType = "image/png";
  NginxServer server(options);
  const std::vector<std::string> paths = {"/mt/v=m&x=7&y=3&zoom=2", "/mt/v=m&x=8&y=3&zoom=2",
                                          "/mt/v=m&x=7&y=4&zoom=2", "/mt/v=m&x=8&y=4&zoom=2"};
  const std::vector<std::string> tiles = server.putTiles(paths);
  for (size_t i = 0; i < 3; ++i) {
    server.putFile(paths[i], "<html><body>blocked " + std::to_string(i) + "</body></html>\n");
  }
  ScratchDir job;
  writeFileBytes(job / "map.conf", googleJob(server.host()) + "fetchers=2\n");
  RunResult run = runTessera({"-d"}, job.path());
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;
  EXPECT_NE(std::string::npos,
            run.out.find("Could not fetch 3 of 4 map tiles of type m (see m/log.txt); 3 of them "
                         "were not images (see m/rejected.lst).\n"))
      << run.out;
  EXPECT_TRUE(fileExists(job / "m/log-1.txt"));
  EXPECT_TRUE(fileExists(job / "m/log-2.txt"));
  const std::string lines = readFileBytes(job / "m/rejected.lst");
  EXPECT_EQ(3, std::count(lines.begin(), lines.end(), '\n')) << lines;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(std::string::npos, lines.find(server.origin() + paths[i] + " ")) << lines;
    EXPECT_FALSE(fileExists(job / "m/" + nameOf(paths[i]))) << paths[i];
    EXPECT_EQ("<html><body>blocked " + std::to_string(i) + "</body></html>\n",
              readFileBytes(job / "m/rejected/" + nameOf(paths[i])));
  }
  EXPECT_EQ(tiles[3], readFileBytes(job / "m/" + nameOf(paths[3])));
}
