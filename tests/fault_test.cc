// Faults during a run of the built tessera, in scratch directories with real
// wget and the local tile server: tiles the server refuses, drops, cuts off
// or answers slowly; the process killed in the middle of downloading or
// packing; file-size limits while packing and while saving map.conf; files and
// directories standing where the run must put something else. In every case
// nothing that was whole before is lost: each name holds a complete package
// (the earlier one or the new one), map.conf or its backup holds a complete
// version, and a later run completes the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/child_process.h"
#include "util/package_bytes.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const std::string BANNER = "Tessera Downloader v0.1.1.3\n\n";
const int DOWNLOAD_FAILED_STATUS = 256 - 12;
const int PACK_WRITE_FAILED_STATUS = 256 - 13;
const int CONF_SAVE_FAILED_STATUS = 256 - 14;

std::string hex(int value) {
  char text[16];
  snprintf(text, sizeof text, "%x", value);
  return text;
}

// A seznam job of one type t at zoom 16: columns x rows tiles from 0x800, 0x100.
std::string seznamJob(const std::string& host, int columns, int rows,
                      const std::string& zooms = "zoom=16\n") {
  return "; fault job\napi=seznam\npacked=0\ntype=t\n"
         "begin_x=800\nbegin_y=100\nend_x=" +
         hex(0x800 + columns) + "\nend_y=" + hex(0x100 + rows) + "\n" + zooms +
         "seznam_host=" + host + "\n";
}

std::string tileName(int x, int y, int zoom = 16) {
  return std::to_string(zoom) + "_" + hex(x) + "000_" + hex(y) + "000";
}

// Stored tile names of a zoom-16 grid in package order: the top row first.
std::vector<std::string> packageOrder(int columns, int rows) {
  std::vector<std::string> names;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      names.push_back(tileName(0x800 + column, 0x100 + rows - 1 - row));
    }
  }
  return names;
}

std::vector<std::string> serverPaths(const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back("/t/" + name);
  return paths;
}

std::string afterPacking(const std::string& conf) {
  std::string saved = conf;
  return saved.replace(saved.find("packed=0"), 8, "packed=1");
}

// map.conf is there and whole, in the version from before the run or in the
// one the run saves; a backup beside it holds the version from before.
void expectJobFileWhole(const ScratchDir& dir, const std::string& before, const std::string& saved,
                        const std::string& label) {
  ASSERT_TRUE(fileExists(dir / "map.conf")) << label;
  std::string conf = readFileBytes(dir / "map.conf");
  EXPECT_TRUE(conf == before || conf == saved) << label;
  if (fileExists(dir / "map.conf~")) {
    EXPECT_EQ(before, readFileBytes(dir / "map.conf~")) << label;
  }
}

// A wgetrc that gives up on a tile after two tries, without pauses, and on a
// stalled answer after three seconds; returns the RunOptions::env entry.
std::string quickFetcher(const ScratchDir& dir) {
  writeFileBytes(dir / "wgetrc", "tries = 2\nwaitretry = 0\nread_timeout = 3\n");
  return "WGETRC=" + dir / "wgetrc";
}

// The package of the grid holds the served bytes of every tile except the
// missing ones, which are empty.
void expectPackage(const std::string& bytes, const std::vector<std::string>& names,
                   const std::vector<std::string>& missing, const TileServer& server,
                   const std::string& label) {
  PackageBytes package = splitPackage(bytes);
  ASSERT_TRUE(package.whole) << label << ": " << package.fault;
  ASSERT_EQ(names.size(), package.tiles.size()) << label;
  std::vector<std::string> served = server.expectedBytes(serverPaths(names));
  for (size_t i = 0; i < names.size(); ++i) {
    bool gone = std::find(missing.begin(), missing.end(), names[i]) != missing.end();
    EXPECT_EQ(gone ? std::string() : served[i], package.tiles[i]) << label << " " << names[i];
  }
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Refused, dropped, cut-off and stalled tiles are exactly the ones reported
// missing and left out; a slow one and all others are packed whole. With the
// server healthy again, a second run fetches only the missing ones.
TEST(Fault, ServerFaultsLoseOnlyTheFaultedTiles) {
  const int COLUMNS = 4, ROWS = 3;
  const std::vector<std::string> FAULTED = {tileName(0x800, 0x100), tileName(0x801, 0x100),
                                            tileName(0x802, 0x100), tileName(0x803, 0x100),
                                            tileName(0x800, 0x101)};
  TileServerOptions options;
  options.status = {"*/" + FAULTED[0] + "=404", "*/" + FAULTED[1] + "=500"};
  options.drop = {"*/" + FAULTED[2]};
  options.truncate = {"*/" + FAULTED[3]};
  options.stall = {"*/" + FAULTED[4]};
  options.slow = {"*/" + tileName(0x801, 0x101) + "=1"};
  auto server = std::make_unique<TileServer>(options);
  const int port = server->port();
  ScratchDir dir, fetcherDir;
  const std::string CONF = seznamJob(server->host(), COLUMNS, ROWS);
  writeFileBytes(dir / "map.conf", CONF);
  RunOptions run;
  run.env = {quickFetcher(fetcherDir)};

  RunResult first = runTessera({"-a"}, dir.path(), run);
  // Every fault but the 404 is a tile that did not come; the pack phase runs.
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, first.exitCode) << first.out;
  EXPECT_NE(std::string::npos,
            first.out.find("\nCould not fetch 4 of 12 map tiles of type t (see t/log.txt).\n"
                           "Download complete.\n\n"))
      << first.out;
  EXPECT_NE(std::string::npos, first.out.find("    In file 16.map will be written 12 map tiles "))
      << first.out;
  EXPECT_NE(std::string::npos, first.out.find("\n        5 map tiles not found!\n")) << first.out;
  const std::vector<std::string> NAMES = packageOrder(COLUMNS, ROWS);
  expectPackage(readFileBytes(dir / "t/16.map"), NAMES, FAULTED, *server, "first run");
  // No partial tile survives under a tile name.
  std::vector<std::string> stored = {".pack-16.grid", "16.map", "list.lst", "log.txt"};
  for (const std::string& name : NAMES) {
    if (std::find(FAULTED.begin(), FAULTED.end(), name) == FAULTED.end()) stored.push_back(name);
  }
  EXPECT_EQ(sorted(stored), listDirectory(dir / "t"));
  EXPECT_EQ(afterPacking(CONF), readFileBytes(dir / "map.conf"));

  server.reset();
  TileServerOptions healthy;
  healthy.port = port;
  TileServer again(healthy);
  RunResult second = runTessera({"-a"}, dir.path(), run);
  EXPECT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("not found")) << second.out;
  EXPECT_EQ(sorted(serverPaths(FAULTED)), sorted(again.servedPaths()));
  expectPackage(readFileBytes(dir / "t/16.map"), NAMES, {}, again, "second run");
}

// SIGKILL to tessera and wget together, once while a tile is half-written and
// once between tiles: map.conf keeps its bytes, and the next run completes
// the job with every tile whole in the package.
TEST(Fault, KilledDownloadThenRerunCompletes) {
  const int COLUMNS = 4, ROWS = 2;
  const std::string HALF = tileName(0x802, 0x100);
  const struct {
    const char* label;
    bool stall;  // kill while HALF is half-written; otherwise while all answers are slow
  } CASES[] = {{"tile half-written", true}, {"between tiles", false}};
  for (const auto& c : CASES) {
    TileServerOptions options;
    if (c.stall) {
      options.stall = {"*/" + HALF};
      options.first = 1;
    } else {
      options.delay = 0.3;
    }
    TileServer server(options);
    ScratchDir dir;
    const std::string CONF = seznamJob(server.host(), COLUMNS, ROWS);
    writeFileBytes(dir / "map.conf", CONF);
    RunOptions run;
    run.cwd = dir.path();
    {
      ChildProcess tessera({tesseraPath(), "-a"}, run);
      if (c.stall) {
        ASSERT_TRUE(server.waitForRequest("/t/" + HALF)) << c.label;
        ASSERT_TRUE(waitUntil([&] { return fileExists(dir / "t/" + HALF); })) << c.label;
      } else {
        ASSERT_TRUE(server.waitForRequest("/t/" + tileName(0x801, 0x100))) << c.label;
      }
      tessera.signalGroup(SIGKILL);
      EXPECT_EQ(SIGKILL, tessera.wait().signal) << c.label;
    }
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_FALSE(fileExists(dir / "map.conf~")) << c.label;
    EXPECT_FALSE(fileExists(dir / "t/16.map")) << c.label;

    RunResult second = runTessera({"-a"}, dir.path());
    EXPECT_EQ(0, second.exitCode) << c.label << "\n" << second.out;
    EXPECT_EQ(std::string::npos, second.out.find("not found")) << c.label << "\n" << second.out;
    expectPackage(readFileBytes(dir / "t/16.map"), packageOrder(COLUMNS, ROWS), {}, server,
                  c.label);
    EXPECT_EQ(afterPacking(CONF), readFileBytes(dir / "map.conf")) << c.label;
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf~")) << c.label;
  }
}

// Runs tessera -d in dir and kills it and its fetcher outright (SIGKILL to
// the process group) once the stalled tile `half` of type t is half-written.
void killDownloadInTile(const ScratchDir& dir, const TileServer& server, const std::string& half) {
  RunOptions run;
  run.cwd = dir.path();
  ChildProcess tessera({tesseraPath(), "-d"}, run);
  ASSERT_TRUE(server.waitForRequest("/t/" + half));
  // The fetcher makes the file before it writes the half of the tile the
  // server sent; killed in between, it would leave an empty file, which
  // stands for a tile the server does not have, not for a half tile.
  const size_t halfBytes = server.expectedBytes("/t/" + half).size() / 2;
  ASSERT_TRUE(waitUntil([&] {
    struct stat st;
    return stat((dir / "t/" + half).c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= halfBytes;
  }));
  tessera.signalGroup(SIGKILL);
  EXPECT_EQ(SIGKILL, tessera.wait().signal);
}

// SIGKILL while a tile is half-written, then packing alone: the half tile is
// left out as not found, and every tile in the package is whole.
TEST(Fault, KilledDownloadThenPackLeavesOutTheHalfTile) {
  const int COLUMNS = 4, ROWS = 2;
  const std::string HALF = tileName(0x802, 0x100);
  TileServerOptions options;
  options.stall = {"*/" + HALF};
  TileServer server(options);
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", seznamJob(server.host(), COLUMNS, ROWS));
  killDownloadInTile(dir, server, HALF);
  RunResult pack = runTessera({"-p"}, dir.path());
  EXPECT_EQ(0, pack.exitCode) << pack.out;
  EXPECT_FALSE(fileExists(dir / "t/" + HALF));
  std::vector<std::string> missing;
  for (const std::string& name : packageOrder(COLUMNS, ROWS)) {
    if (!fileExists(dir / "t/" + name)) missing.push_back(name);
  }
  EXPECT_NE(std::string::npos,
            pack.out.find("        " + std::to_string(missing.size()) + " map tiles not found!\n"))
      << pack.out;
  expectPackage(readFileBytes(dir / "t/16.map"), packageOrder(COLUMNS, ROWS), missing, server,
                "packed after the kill");
}

// Sets a file's modification time to `offset` seconds from now.
void setTimeFromNow(const std::string& path, int offset) {
  struct timespec times[2] = {{time(nullptr) + offset, 0}, {time(nullptr) + offset, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// SIGKILL while a tile is half-written, then the folder's times changed the
// way a copy, a restore or an editor changes them, so that they no longer
// tell the half tile from the others. Packing alone leaves it out; a
// download fetches it again and the package then holds every tile whole.
TEST(Fault, HalfTileIsFoundAfterTheFolderIsCopiedOrTouched) {
  const int COLUMNS = 4, ROWS = 2;
  const std::string HALF = tileName(0x802, 0x100);
  const struct {
    const char* label;
    int tiles, list, log;  // modification times, seconds from now
  } CASES[] = {
      {"copied in name order: tiles, then list and log", -30, -20, -10},
      {"copied log first, then list and tiles", -10, -20, -30},
      {"list saved by an editor", -30, 60, -30},
  };
  for (const auto& c : CASES) {
    for (const char* action : {"-p", "-a"}) {
      SCOPED_TRACE(std::string(c.label) + ", then " + action);
      TileServerOptions options;
      options.stall = {"*/" + HALF};
      options.first = 1;  // fetched whole the next time
      TileServer server(options);
      ScratchDir dir;
      writeFileBytes(dir / "map.conf", seznamJob(server.host(), COLUMNS, ROWS));
      killDownloadInTile(dir, server, HALF);
      for (const std::string& name : listDirectory(dir / "t")) {
        int offset = name == "list.lst" ? c.list : name == "log.txt" ? c.log : c.tiles;
        setTimeFromNow(dir / "t/" + name, offset);
      }
      std::vector<std::string> missing;
      for (const std::string& name : packageOrder(COLUMNS, ROWS)) {
        if (name == HALF || !fileExists(dir / "t/" + name)) missing.push_back(name);
      }
      RunResult result = runTessera({action}, dir.path());
      EXPECT_EQ(0, result.exitCode) << result.out;
      if (std::string(action) == "-a") missing.clear();
      if (!missing.empty()) {
        EXPECT_FALSE(fileExists(dir / "t/" + HALF));
        EXPECT_NE(std::string::npos, result.out.find("        " + std::to_string(missing.size()) +
                                                     " map tiles not found!\n"))
            << result.out;
      }
      expectPackage(readFileBytes(dir / "t/16.map"), packageOrder(COLUMNS, ROWS), missing, server,
                    c.label);
    }
  }
}

// SIGKILL to tessera alone (to its number, not its process group, as a task
// manager or the out-of-memory killer sends it) while a tile is half-written:
// the fetcher does not outlive the run, and the next run fetches that tile
// whole. The same where the run was started with SIGTERM ignored.
TEST(Fault, FetcherEndsWithAKilledRun) {
  const std::string HALF = tileName(0x801, 0x100);
  const struct {
    const char* label;
    std::vector<std::string> argv;
  } CASES[] = {
      {"started as usual", {tesseraPath(), "-d"}},
      {"started with SIGTERM ignored",
       {"/bin/sh", "-c", "trap '' TERM; exec \"$0\" -d", tesseraPath()}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.label);
    TileServerOptions options;
    options.stall = {"*/" + HALF};
    options.first = 1;  // fetched whole the next time
    TileServer server(options);
    ScratchDir dir;
    writeFileBytes(dir / "map.conf", seznamJob(server.host(), 3, 1));
    RunOptions run;
    run.cwd = dir.path();
    ChildProcess tessera(c.argv, run);
    ASSERT_TRUE(server.waitForRequest("/t/" + HALF));
    ASSERT_TRUE(waitUntil([&] { return fileExists(dir / "t/" + HALF); }));
    ASSERT_EQ(1u, fetchersIn(dir / "t").size());
    ASSERT_EQ(0, kill(tessera.pid(), SIGKILL));
    EXPECT_EQ(SIGKILL, tessera.wait().signal);
    bool ended = waitUntil([&] { return fetchersIn(dir / "t").empty(); }, 30);
    EXPECT_TRUE(ended) << "wget outlived the killed run";
    for (pid_t left : fetchersIn(dir / "t")) kill(left, SIGKILL);
    if (!ended) continue;

    RunResult again = runTessera({"-d"}, dir.path());
    EXPECT_EQ(0, again.exitCode) << again.out;
    std::vector<std::string> names = packageOrder(3, 1);
    std::vector<std::string> served = server.expectedBytes(serverPaths(names));
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(served[i], readFileBytes(dir / "t/" + names[i])) << names[i];
    }
  }
}

// Every file under `root` with its bytes ("NAME/" for a directory), by path.
std::vector<std::pair<std::string, std::string>> folderContents(const std::string& root,
                                                                const std::string& prefix = "") {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const std::string& name : listDirectory(root)) {
    const std::string path = root + "/" + name;
    if (isDirectory(path)) {
      contents.emplace_back(prefix + name + "/", "");
      auto inner = folderContents(path, prefix + name + "/");
      contents.insert(contents.end(), inner.begin(), inner.end());
    } else {
      contents.emplace_back(prefix + name, readFileBytes(path));
    }
  }
  return contents;
}

// A second run in a folder where one is working: every action that loads
// map.conf ends at once with -15 after the banner and one line, and changes
// nothing in the folder (map.conf, lists, logs, tiles); the usage text is
// still shown. The first run, held in its download phase by a fetcher that
// waits for the test's word, holds the folder's lock without passing it on
// to the fetcher, and then completes.
TEST(Fault, SecondRunInAWorkingFolderIsRefused) {
  TileServer server;
  ScratchDir dir, bin;
  const std::string CONF = seznamJob(server.host(), 2, 2);
  writeFileBytes(dir / "map.conf", CONF);
  ASSERT_EQ(0, runTessera({"-d"}, dir.path()).exitCode);
  const std::vector<std::string> NAMES = packageOrder(2, 2);
  ASSERT_EQ(0, unlink((dir / "t/" + NAMES[1]).c_str()));  // left for the held run to fetch

  // The held fetcher: a wget first on PATH that writes its number, waits for
  // the file "go", then runs the real wget found on the rest of PATH.
  const std::string STARTED = bin / "started", GO = bin / "go";
  writeFileBytes(bin / "wget",
                 "#!/bin/sh\necho $$ > '" + STARTED + "'\nwhile [ ! -e '" + GO +
                     "' ]; do sleep 0.01; done\nPATH=\"${PATH#*:}\" exec wget \"$@\"\n");
  ASSERT_EQ(0, chmod((bin / "wget").c_str(), 0755));
  RunOptions held;
  held.cwd = dir.path();
  held.path = bin.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  ChildProcess first({tesseraPath(), "-a"}, held);
  ASSERT_TRUE(waitUntil([&] { return !readFileBytes(STARTED).empty(); }));
  std::string fetcher = readFileBytes(STARTED);
  const std::string FETCHER = fetcher.substr(0, fetcher.find('\n'));

  // The fetcher holds no descriptor of the job folder.
  const std::string FOLDER = realPath(dir.path());
  for (const std::string& fd : listDirectory("/proc/" + FETCHER + "/fd")) {
    std::vector<char> target(4096);
    ssize_t got =
        readlink(("/proc/" + FETCHER + "/fd/" + fd).c_str(), target.data(), target.size());
    if (got > 0) {
      EXPECT_NE(FOLDER, std::string(target.data(), static_cast<size_t>(got))) << fd;
    }
  }

  const auto BEFORE = folderContents(dir.path());
  const size_t REQUESTS = server.requests().size();
  for (const char* action : {"-a", "-d", "-p", "--download", "-x"}) {
    RunResult second = runTessera({action}, dir.path());
    EXPECT_EQ(241, second.exitCode) << action;
    EXPECT_EQ(BANNER + "Another tessera run is working in this folder.", second.out) << action;
    EXPECT_EQ("", second.err) << action;
    EXPECT_TRUE(BEFORE == folderContents(dir.path())) << action;
  }
  RunResult usage = runTessera({"-h"}, dir.path());
  EXPECT_EQ(0, usage.exitCode);
  EXPECT_EQ(0u, usage.out.find(BANNER + "Usage: ")) << usage.out;
  EXPECT_EQ(REQUESTS, server.requests().size());
  EXPECT_TRUE(BEFORE == folderContents(dir.path()));

  writeFileBytes(GO, "");
  RunResult done = first.wait();
  EXPECT_EQ(0, done.exitCode) << done.out;
  EXPECT_EQ(std::string::npos, done.out.find("not found")) << done.out;
  expectPackage(readFileBytes(dir / "t/16.map"), NAMES, {}, server, "the first run");
  EXPECT_EQ(afterPacking(CONF), readFileBytes(dir / "map.conf"));
  // The lock went with the first run.
  EXPECT_EQ(0, runTessera({"-x"}, dir.path()).exitCode);
}

// The lock is the folder's own, whoever holds it, and is looked at before
// map.conf: held by another process, a run in a folder without map.conf
// still says only that the folder is busy.
TEST(Fault, LockedFolderIsRefusedBeforeTheJobIsRead) {
  ScratchDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  RunResult refused = runTessera({"-a"}, dir.path());
  EXPECT_EQ(241, refused.exitCode);
  EXPECT_EQ(BANNER + "Another tessera run is working in this folder.", refused.out);
  EXPECT_EQ(std::vector<std::string>{}, listDirectory(dir.path()));
  close(fd);
  RunResult unlocked = runTessera({"-a"}, dir.path());
  EXPECT_EQ(255, unlocked.exitCode);
  EXPECT_EQ(BANNER + "Could not load file map.conf, maybe not exists?", unlocked.out);
}

// map.conf edited while a long download runs, to prepare the next run: the
// save at the end would undo the edit, so it keeps the file as edited and
// says so, and the run ends with the save's code.
TEST(Fault, JobFileEditedDuringTheRunIsKept) {
  TileServerOptions options;
  options.delay = 0.05;
  TileServer server(options);
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", seznamJob(server.host(), 4, 4));
  RunOptions run;
  run.cwd = dir.path();
  ChildProcess tessera({tesseraPath(), "-d"}, run);
  ASSERT_TRUE(waitUntil([&] { return !server.requestsSoFar().empty(); }));  // 15 tiles to come
  const std::string EDITED = readFileBytes(dir / "map.conf") + "; next run: zoom 15 too\nzoom=15\n";
  writeFileBytes(dir / "map.conf", EDITED);
  RunResult result = tessera.wait();
  EXPECT_EQ(242, result.exitCode) << result.out;
  const std::string MESSAGE =
      "Could not save map.conf: it was changed while the run went on, and is left as it is\n";
  ASSERT_GE(result.out.size(), MESSAGE.size());
  EXPECT_EQ(MESSAGE, result.out.substr(result.out.size() - MESSAGE.size())) << result.out;
  EXPECT_EQ(EDITED, readFileBytes(dir / "map.conf"));
  EXPECT_FALSE(fileExists(dir / "map.conf~"));
  EXPECT_FALSE(fileExists(dir / "map.conf.new"));
  EXPECT_TRUE(fileExists(dir / "t/" + tileName(0x803, 0x103)));  // the download itself completed
}

// Writes the stored tiles of a columns x rows zoom-16 grid of type t, each
// `size` bytes of a pattern that `version` changes.
void writeTiles(const ScratchDir& dir, int columns, int rows, size_t size, char version) {
  for (const std::string& name : packageOrder(columns, rows)) {
    std::string bytes(size, version);
    bytes.replace(0, name.size(), name);
    writeFileBytes(dir / "t/" + name, bytes);
  }
}

// SIGKILL at many points of a pack run that replaces an earlier package:
// the package name always holds a whole package, the earlier or the new one;
// map.conf is always a complete version, or missing only while its backup
// holds the previous one; no other .map name appears. A run to the end then
// leaves the new package and nothing temporary.
TEST(Fault, KilledPackingLeavesEveryPackageWhole) {
  const int COLUMNS = 4, ROWS = 4;
  ScratchDir dir;
  const std::string CONF = seznamJob("127.0.0.1:1", COLUMNS, ROWS);
  const std::string SAVED = afterPacking(CONF);
  writeFileBytes(dir / "map.conf", CONF);
  writeTiles(dir, COLUMNS, ROWS, 1 << 20, 'a');
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  const std::string EARLIER = readFileBytes(dir / "t/16.map");
  ASSERT_TRUE(splitPackage(EARLIER).whole);

  writeTiles(dir, COLUMNS, ROWS, 3 << 19, 'b');
  const std::vector<std::string> TILES = packageOrder(COLUMNS, ROWS);
  std::vector<std::string> known = TILES;
  known.push_back("16.map");
  auto isKnown = [&](const std::string& name) {
    return std::find(known.begin(), known.end(), name) != known.end();
  };
  // Back to the state before the pack run: the earlier package, map.conf
  // unsaved, and nothing a killed run left behind.
  auto reset = [&] {
    writeFileBytes(dir / "map.conf", CONF);
    unlink((dir / "map.conf~").c_str());
    writeFileBytes(dir / "t/16.map", EARLIER);
    for (const std::string& name : listDirectory(dir / "t")) {
      if (!isKnown(name)) unlink((dir / "t/" + name).c_str());
    }
  };
  // How long an undisturbed run takes, to spread the kill points over it.
  reset();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  auto runMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  const std::string NEWER = readFileBytes(dir / "t/16.map");
  ASSERT_TRUE(splitPackage(NEWER).whole);
  ASSERT_NE(EARLIER, NEWER);

  int killedWhileWriting = 0, killed = 0;
  for (int point = 0; point <= 24; ++point) {
    reset();
    RunOptions run;
    run.cwd = dir.path();
    ChildProcess tessera({tesseraPath(), "-p"}, run);
    if (point == 0) {
      // Wait for the package's temporary file, then kill at once.
      while (tessera.running()) {
        std::vector<std::string> names = listDirectory(dir / "t");
        if (!std::all_of(names.begin(), names.end(), isKnown)) break;
        usleep(100);
      }
    } else {
      usleep(static_cast<useconds_t>(runMicros * point / 20));
    }
    std::vector<std::string> names = listDirectory(dir / "t");
    bool writing = !std::all_of(names.begin(), names.end(), isKnown);
    tessera.signalGroup(SIGKILL);
    RunResult result = tessera.wait();
    killed += result.signal == SIGKILL;
    killedWhileWriting += result.signal == SIGKILL && writing;
    std::string label = "kill point " + std::to_string(point);

    std::string package = readFileBytes(dir / "t/16.map");
    EXPECT_TRUE(package == EARLIER || package == NEWER) << label;
    for (const std::string& name : listDirectory(dir / "t")) {
      EXPECT_TRUE(isKnown(name) || name.find(".map") == std::string::npos) << label << " " << name;
    }
    // map.conf is there at every kill, whole in either version.
    ASSERT_NO_FATAL_FAILURE(expectJobFileWhole(dir, CONF, SAVED, label));
  }
  EXPECT_GT(killedWhileWriting, 0) << "no kill landed while a package was written";
  EXPECT_GT(killed, 1);

  RunResult last = runTessera({"-p"}, dir.path());
  EXPECT_EQ(0, last.exitCode) << last.out;
  EXPECT_EQ(NEWER, readFileBytes(dir / "t/16.map"));
  EXPECT_EQ(SAVED, readFileBytes(dir / "map.conf"));
  std::vector<std::string> expected = TILES;
  expected.push_back("16.map");
  expected.push_back(".pack-16.grid");
  EXPECT_EQ(sorted(expected), listDirectory(dir / "t"));
}

// A file-size limit stops the package of zoom 16 while zoom 15's fits: 15.map
// is the new package, 16.map keeps the earlier one, nothing temporary stays,
// and map.conf is not touched (the pack phase did not finish).
TEST(Fault, FileSizeLimitWhilePacking) {
  ScratchDir dir;
  const std::string CONF = seznamJob("127.0.0.1:1", 4, 2, "zoom=15\nzoom=16\n");
  writeFileBytes(dir / "map.conf", CONF);
  writeFileBytes(dir / "t/" + tileName(0x802, 0x100, 15), "small tile 15/802");
  writeFileBytes(dir / "t/" + tileName(0x800, 0x100, 15), "small tile 15/800");
  writeTiles(dir, 4, 2, 20000, 'z');
  writeFileBytes(dir / "t/15.map", "earlier 15");
  writeFileBytes(dir / "t/16.map", "earlier 16");
  const std::vector<std::string> BEFORE = listDirectory(dir / "t");
  RunOptions limited;
  limited.fileSizeLimit = 65536;
  RunResult run = runTessera({"-p"}, dir.path(), limited);
  EXPECT_EQ(PACK_WRITE_FAILED_STATUS, run.exitCode) << run.out;
  const std::string TAIL =
      "Writing into file t/16.map. Could not write package t/16.map: File too large\n";
  ASSERT_GE(run.out.size(), TAIL.size());
  EXPECT_EQ(TAIL, run.out.substr(run.out.size() - TAIL.size()));
  EXPECT_NE(std::string::npos, run.out.find("Writing into file t/15.map. Written 0 kB of data.\n"));
  EXPECT_EQ("earlier 16", readFileBytes(dir / "t/16.map"));
  PackageBytes package15 = splitPackage(readFileBytes(dir / "t/15.map"));
  ASSERT_TRUE(package15.whole) << package15.fault;
  EXPECT_EQ((std::vector<std::string>{"small tile 15/800", "small tile 15/802"}), package15.tiles);
  // The grid records are written once the whole type is packed.
  EXPECT_EQ(BEFORE, listDirectory(dir / "t"));
  EXPECT_EQ(CONF, readFileBytes(dir / "map.conf"));
  EXPECT_FALSE(fileExists(dir / "map.conf~"));
}

// A zoom-16 job of 2 x 1 tiles packed once with small tiles, then its first
// tile made a sparse file of 1 GB: the next pack writes a package of 1 GB,
// long enough to be stopped in the middle, while the disk holds little.
// map.conf is back to packed=0 with no backup. Returns the earlier package.
std::string packedThenLargeTile(const ScratchDir& dir, const std::string& conf) {
  writeFileBytes(dir / "map.conf", conf);
  writeTiles(dir, 2, 1, 100, 's');
  EXPECT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  const std::string earlier = readFileBytes(dir / "t/16.map");
  EXPECT_TRUE(splitPackage(earlier).whole);
  EXPECT_EQ(0, truncate((dir / "t/" + packageOrder(2, 1)[0]).c_str(), off_t{1} << 30));
  writeFileBytes(dir / "map.conf", conf);
  unlink((dir / "map.conf~").c_str());
  return earlier;
}

// Starts tessera -p and returns once its temporary package holds bytes: the
// writing pass is in the middle of the package.
void startPackingLargeTile(const ScratchDir& dir, std::unique_ptr<ChildProcess>* tessera) {
  RunOptions run;
  run.cwd = dir.path();
  tessera->reset(new ChildProcess({tesseraPath(), "-p"}, run));
  const std::string temporary = dir / "t/.pack-16.tmp";
  struct stat st;
  while ((*tessera)->running() && !(stat(temporary.c_str(), &st) == 0 && st.st_size > 0)) {
    usleep(100);
  }
}

// SIGINT, SIGTERM and SIGHUP in the middle of a large package: the run ends
// by that signal without its temporary package, the earlier package stays,
// and map.conf is not saved.
TEST(Fault, StopSignalsWhilePacking) {
  ScratchDir dir;
  const std::string CONF = seznamJob("127.0.0.1:1", 2, 1);
  const std::string EARLIER = packedThenLargeTile(dir, CONF);
  const std::string OUT = BANNER +
                          "Packing the map (format version 2). Limit of file size is 2097151 kB.\n"
                          "\nPacking map tiles of type t, zoom 16.\n"
                          "Detecting number of map tiles for packing.\n"
                          "    In file 16.map will be written 2 map tiles of size 1048576 kB.\n"
                          "Writing into file t/16.map. ";
  const std::vector<std::string> LISTING =
      sorted({".pack-16.grid", "16.map", packageOrder(2, 1)[0], packageOrder(2, 1)[1]});
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string label = strsignal(signal);
    std::unique_ptr<ChildProcess> tessera;
    startPackingLargeTile(dir, &tessera);
    tessera->signalGroup(signal);
    RunResult result = tessera->wait();
    EXPECT_EQ(signal, result.signal) << label;
    EXPECT_EQ(OUT, result.out) << label;
    EXPECT_EQ(LISTING, listDirectory(dir / "t")) << label;
    EXPECT_EQ(EARLIER, readFileBytes(dir / "t/16.map")) << label;
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf")) << label;
    EXPECT_FALSE(fileExists(dir / "map.conf~")) << label;
  }
}

// SIGKILL in the middle of a large package leaves its temporary package; the
// next pack of the type removes it before it writes anything, even when the
// job no longer packs that zoom.
TEST(Fault, TemporaryPackageLeftByAKillIsRemovedByTheNextPack) {
  ScratchDir dir;
  const std::string CONF = seznamJob("127.0.0.1:1", 2, 1);
  const std::string EARLIER = packedThenLargeTile(dir, CONF);
  std::unique_ptr<ChildProcess> tessera;
  startPackingLargeTile(dir, &tessera);
  tessera->signalGroup(SIGKILL);
  EXPECT_EQ(SIGKILL, tessera->wait().signal);
  ASSERT_TRUE(fileExists(dir / "t/.pack-16.tmp"));
  EXPECT_EQ(EARLIER, readFileBytes(dir / "t/16.map"));

  const std::string OTHER_ZOOM = seznamJob("127.0.0.1:1", 2, 1, "zoom=15\n");
  writeFileBytes(dir / "map.conf", OTHER_ZOOM);
  RunResult run = runTessera({"-p"}, dir.path());
  EXPECT_EQ(0, run.exitCode) << run.out;
  EXPECT_EQ(sorted({".pack-15.grid", ".pack-16.grid", "15.map", "16.map", packageOrder(2, 1)[0],
                    packageOrder(2, 1)[1]}),
            listDirectory(dir / "t"));
  EXPECT_EQ(EARLIER, readFileBytes(dir / "t/16.map"));
  EXPECT_EQ(afterPacking(OTHER_ZOOM), readFileBytes(dir / "map.conf"));
}

// SIGKILL at many points of a run whose save of a large map.conf takes a
// while: map.conf is always there and a complete version, and the backup is
// never anything but the previous one. The timed points spread over the run;
// the others wait until the new text is being written, so some kill surely
// lands inside the save however fast or slow the machine is.
TEST(Fault, KilledWhileSavingMapConf) {
  ScratchDir dir;
  std::string conf = seznamJob("127.0.0.1:1", 1, 1);
  for (int line = 0; line < 50000; ++line) conf += "; " + std::string(198, 'k') + "\n";
  const std::string CONF = conf;
  const std::string SAVED = afterPacking(CONF);
  const std::vector<std::string> KNOWN = {"map.conf", "map.conf~", "t"};
  makeDirectories(dir / "t");
  auto reset = [&] {
    for (const std::string& name : listDirectory(dir.path())) {
      if (name != "t") removeTree(dir / name);
    }
    writeFileBytes(dir / "map.conf", CONF);
  };
  reset();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, runTessera({"-p"}, dir.path()).exitCode);
  auto runMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  ASSERT_EQ(SAVED, readFileBytes(dir / "map.conf"));

  auto saving = [&] {
    std::vector<std::string> names = listDirectory(dir.path());
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return std::find(KNOWN.begin(), KNOWN.end(), name) == KNOWN.end();
    });
  };
  int killedWhileSaving = 0;
  const int TIMED_POINTS = 24;
  for (int point = 1; point <= TIMED_POINTS + 8; ++point) {
    reset();
    RunOptions run;
    run.cwd = dir.path();
    ChildProcess tessera({tesseraPath(), "-p"}, run);
    if (point <= TIMED_POINTS) {
      usleep(static_cast<useconds_t>(runMicros * point / 20));
    } else {
      while (!saving() && tessera.running()) usleep(100);
      usleep(static_cast<useconds_t>(200 * (point - TIMED_POINTS - 1)));
    }
    bool wasSaving = saving();
    tessera.signalGroup(SIGKILL);
    killedWhileSaving += tessera.wait().signal == SIGKILL && wasSaving;
    std::string label = "kill point " + std::to_string(point);
    ASSERT_NO_FATAL_FAILURE(expectJobFileWhole(dir, CONF, SAVED, label));
  }
  EXPECT_GT(killedWhileSaving, 0) << "no kill landed while map.conf was saved";
}

// A file-size limit while the fetcher stores tiles larger than it: the limit
// ends the fetcher, which the run reports as a failed download; no cut-off
// tile stays, the pack phase finds them missing, and without the limit the
// next run fetches them whole.
TEST(Fault, FileSizeLimitWhileDownloading) {
  TileServerOptions options;
  options.tileSize = 3000;
  TileServer server(options);
  ScratchDir dir;
  writeFileBytes(dir / "map.conf", seznamJob(server.host(), 2, 1));
  RunOptions limited;
  limited.fileSizeLimit = 2048;
  RunResult first = runTessera({"-a"}, dir.path(), limited);
  // The limit ends the fetcher at its first tile: a failed download, not a complete one.
  EXPECT_EQ(DOWNLOAD_FAILED_STATUS, first.exitCode) << first.out;
  EXPECT_NE(std::string::npos,
            first.out.find("\nwget for type t was ended by signal 25 (File size limit exceeded)\n"
                           "Download complete.\n\n"))
      << first.out;
  EXPECT_NE(std::string::npos, first.out.find("\n        2 map tiles not found!\n")) << first.out;
  EXPECT_EQ((std::vector<std::string>{".pack-16.grid", "16.map", "list.lst", "log.txt"}),
            listDirectory(dir / "t"));

  RunResult second = runTessera({"-a"}, dir.path());
  EXPECT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(std::string::npos, second.out.find("not found")) << second.out;
  expectPackage(readFileBytes(dir / "t/16.map"), packageOrder(2, 1), {}, server, "second run");
}

// A file-size limit below the size of map.conf: the packages are written,
// the save fails with its message and -14, map.conf keeps its bytes with no
// backup and no temporary file; without the limit the next run saves.
TEST(Fault, FileSizeLimitWhileSavingMapConf) {
  ScratchDir dir;
  std::string conf = seznamJob("127.0.0.1:1", 2, 1);
  for (int line = 0; line < 300; ++line) conf += "; " + std::string(97, 'p') + "\n";
  writeFileBytes(dir / "map.conf", conf);
  writeTiles(dir, 2, 1, 100, 's');
  RunOptions limited;
  limited.fileSizeLimit = 16384;
  RunResult run = runTessera({"-p"}, dir.path(), limited);
  EXPECT_EQ(CONF_SAVE_FAILED_STATUS, run.exitCode) << run.out;
  const std::string TAIL =
      "changed parameter 'packed' to positive value.Could not save map.conf: File too large\n";
  ASSERT_GE(run.out.size(), TAIL.size());
  EXPECT_EQ(TAIL, run.out.substr(run.out.size() - TAIL.size()));
  EXPECT_EQ(conf, readFileBytes(dir / "map.conf"));
  EXPECT_EQ((std::vector<std::string>{"map.conf", "t"}), listDirectory(dir.path()));
  EXPECT_TRUE(splitPackage(readFileBytes(dir / "t/16.map")).whole);

  RunResult again = runTessera({"-p"}, dir.path());
  EXPECT_EQ(0, again.exitCode) << again.out;
  EXPECT_EQ(afterPacking(conf), readFileBytes(dir / "map.conf"));
  EXPECT_EQ(conf, readFileBytes(dir / "map.conf~"));
}

// A small tmpfs mounted for one test and unmounted by the destructor; mounted()
// is false where this process may not mount (the test is then skipped).
class SmallFilesystem {
 public:
  SmallFilesystem(const std::string& path, const char* size) : path_(path) {
    makeDirectories(path);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a filler file so that about `leftBytes` stay free.
  void fillLeaving(int64_t leftBytes) const {
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(path_.c_str(), &fs));
    int64_t freeBytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    ASSERT_GT(freeBytes, leftBytes);
    writeFileBytes(path_ + "/filler", std::string(static_cast<size_t>(freeBytes - leftBytes), 'f'));
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A full filesystem while packing and while saving map.conf: the same
// messages and codes as any failed write, the earlier package and map.conf
// keep their bytes, and nothing temporary stays.
TEST(Fault, FullFilesystem) {
  ScratchDir outer;
  {
    SmallFilesystem fs(outer / "fs", "256k");
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string DIR = outer / "fs";
    const std::string CONF = seznamJob("127.0.0.1:1", 2, 1);
    writeFileBytes(DIR + "/map.conf", CONF);
    for (const std::string& name : packageOrder(2, 1)) {
      writeFileBytes(DIR + "/t/" + name, std::string(40000, 'w'));
    }
    writeFileBytes(DIR + "/t/16.map", "earlier package");
    fs.fillLeaving(24 * 1024);
    RunResult run = runTessera({"-p"}, DIR);
    EXPECT_EQ(PACK_WRITE_FAILED_STATUS, run.exitCode) << run.out;
    const std::string TAIL =
        "Writing into file t/16.map. Could not write package t/16.map: No space left on device\n";
    ASSERT_GE(run.out.size(), TAIL.size());
    EXPECT_EQ(TAIL, run.out.substr(run.out.size() - TAIL.size()));
    EXPECT_EQ("earlier package", readFileBytes(DIR + "/t/16.map"));
    EXPECT_EQ(sorted({"16.map", packageOrder(2, 1)[0], packageOrder(2, 1)[1]}),
              listDirectory(DIR + "/t"));
    EXPECT_EQ(CONF, readFileBytes(DIR + "/map.conf"));
    EXPECT_EQ((std::vector<std::string>{"filler", "map.conf", "t"}), listDirectory(DIR));
  }
  {
    SmallFilesystem fs(outer / "fs2", "256k");
    ASSERT_TRUE(fs.mounted());
    const std::string DIR = outer / "fs2";
    std::string conf = seznamJob("127.0.0.1:1", 2, 1);
    for (int line = 0; line < 400; ++line) conf += "; " + std::string(97, 'p') + "\n";
    writeFileBytes(DIR + "/map.conf", conf);
    makeDirectories(DIR + "/t");
    fs.fillLeaving(16 * 1024);
    RunResult run = runTessera({"-p"}, DIR);
    EXPECT_EQ(CONF_SAVE_FAILED_STATUS, run.exitCode) << run.out;
    const std::string TAIL = "positive value.Could not save map.conf: No space left on device\n";
    ASSERT_GE(run.out.size(), TAIL.size());
    EXPECT_EQ(TAIL, run.out.substr(run.out.size() - TAIL.size()));
    EXPECT_EQ(conf, readFileBytes(DIR + "/map.conf"));
    EXPECT_EQ((std::vector<std::string>{"filler", "map.conf", "t"}), listDirectory(DIR));
    EXPECT_TRUE(splitPackage(readFileBytes(DIR + "/t/16.map")).whole);
  }
}

// Something stands where the run must put a directory, a tile or the backup:
// it is left as it was, the run reports what it could not do, and whatever
// it did write is whole.
TEST(Fault, ThingsStandingInTheWay) {
  TileServer server;
  const std::vector<std::string> NAMES = packageOrder(2, 1);
  {
    // A file where the type directory must go: both phases fail on it, the
    // pack phase's code stands, and the download's packed=0 is saved.
    ScratchDir dir;
    const std::string CONF = seznamJob(server.host(), 2, 1);
    writeFileBytes(dir / "map.conf", CONF);
    writeFileBytes(dir / "t", "a user's file named t");
    RunResult run = runTessera({"-a"}, dir.path());
    EXPECT_EQ(PACK_WRITE_FAILED_STATUS, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Could not create directory t: ")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Could not write package t/16.map: ")) << run.out;
    EXPECT_EQ("a user's file named t", readFileBytes(dir / "t"));
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf"));  // packed was 0 already
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf~"));
    EXPECT_EQ((std::vector<std::string>{"map.conf", "map.conf~", "t"}), listDirectory(dir.path()));
  }
  {
    // A directory where a tile must be stored: that tile is missing, the
    // other is packed whole, and the directory keeps its contents.
    ScratchDir dir;
    const std::string CONF = seznamJob(server.host(), 2, 1);
    writeFileBytes(dir / "map.conf", CONF);
    writeFileBytes(dir / "t/" + NAMES[1] + "/inner", "kept");
    RunResult run = runTessera({"-a"}, dir.path());
    // wget ends with its file error (3) and says why.
    EXPECT_EQ(DOWNLOAD_FAILED_STATUS, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos,
              run.out.find("\nCould not fetch 1 of 2 map tiles of type t (see t/log.txt). wget: "
                           "Cannot write to '" + NAMES[1] + "' (Is a directory).\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\n        1 map tiles not found!\n")) << run.out;
    expectPackage(readFileBytes(dir / "t/16.map"), NAMES, {NAMES[1]}, server, "tile directory");
    EXPECT_EQ("kept", readFileBytes(dir / "t/" + NAMES[1] + "/inner"));
    EXPECT_EQ(afterPacking(CONF), readFileBytes(dir / "map.conf"));
  }
  {
    // A directory where the backup must go: map.conf cannot be moved aside
    // nor its new version put in place; it keeps its bytes, and -14 reports it.
    ScratchDir dir;
    const std::string CONF = seznamJob(server.host(), 2, 1);
    writeFileBytes(dir / "map.conf", CONF);
    writeFileBytes(dir / "map.conf~/inner", "kept");
    RunResult run = runTessera({"-a"}, dir.path());
    EXPECT_EQ(CONF_SAVE_FAILED_STATUS, run.exitCode) << run.out;
    const std::string TAIL = "positive value.Could not save map.conf: Is a directory\n";
    ASSERT_GE(run.out.size(), TAIL.size());
    EXPECT_EQ(TAIL, run.out.substr(run.out.size() - TAIL.size()));
    EXPECT_EQ(CONF, readFileBytes(dir / "map.conf"));
    EXPECT_EQ("kept", readFileBytes(dir / "map.conf~/inner"));
    EXPECT_EQ((std::vector<std::string>{"map.conf", "map.conf~", "t"}), listDirectory(dir.path()));
    expectPackage(readFileBytes(dir / "t/16.map"), NAMES, {}, server, "backup directory");
  }
}

}  // namespace
