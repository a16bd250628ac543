// The kill points of a whole run, in a loop (make test-long, not part of the
// default suite): tessera -a against nginx is killed outright (SIGKILL) at a
// random moment of one phase after another, then run again to completion.
// Each time every packed tile must equal the server's file byte for byte, no
// temporary file may be left, and map.conf and map.conf~ must be whole, also
// right after the kill. The moments are the n-th call of a system call the
// phase makes, n drawn at random, with strace's fault injection (strace
// delivers SIGKILL as the call is entered), and for the fetch a kill of the
// process group once a random number of tiles has come.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "util/child_process.h"
#include "util/external_program.h"
#include "util/nginx_server.h"
#include "util/package_bytes.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

const int KILLS_WANTED = 200;

// Zoom 16 with 8 x 4 tiles from x = 0x800, y = 0x100, and zoom 15 over the same area.
const std::string AREA = "begin_x=800\nend_x=808\nbegin_y=100\nend_y=104\nzoom=16\nzoom=15\n";

std::string tilePath(const std::string& type, int zoom, int x, int y) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s/%d_%x000_%x000", type.c_str(), zoom, x, y);
  return name;
}

// The tiles of one type and zoom in package order (the top row first).
std::vector<std::string> packageOrder(const std::string& type, int zoom) {
  const int span = 1 << (16 - zoom);
  std::vector<std::string> paths;
  for (int row = 4 / span - 1; row >= 0; --row) {
    for (int column = 0; column < 8 / span; ++column) {
      paths.push_back(tilePath(type, zoom, 0x800 + column * span, 0x100 + row * span));
    }
  }
  return paths;
}

// A point to kill at: the system calls whose n-th call ends the run.
struct KillPoint {
  const char* phase;
  const char* calls;  // for strace -e trace= and inject=; empty: the fetch, by tiles come
};

const KillPoint KILL_POINTS[] = {
    {"list writing and console", "write"},
    {"the fetch", ""},
    {"clean-up, sizing pass and the names' check", "newfstatat,lstat,stat"},
    {"opening lists, logs and tiles", "openat"},
    {"reading lists, logs and tiles", "read"},
    {"writing pass", "pwrite64"},
    {"the syncs", "fsync"},
    {"the renames", "rename,renameat,renameat2"},
    {"the save's backup link", "link,linkat"},
};

// How often a run makes each call, from strace -c.
std::map<std::string, int64_t> callCounts(const std::string& summary) {
  std::map<std::string, int64_t> counts;
  for (const std::string& line : lines(summary)) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) fields.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() < 5 || !isdigit(static_cast<unsigned char>(fields[0][0]))) continue;
    counts[fields.back()] = std::stoll(fields[3]);
  }
  return counts;
}

int64_t countOf(const std::map<std::string, int64_t>& counts, const std::string& calls) {
  int64_t total = 0;
  size_t start = 0;
  while (start <= calls.size()) {
    size_t end = calls.find(',', start);
    if (end == std::string::npos) end = calls.size();
    auto found = counts.find(calls.substr(start, end - start));
    if (found != counts.end()) total += found->second;
    start = end + 1;
  }
  return total;
}

// Names anywhere under dir that a run leaves only while it writes.
std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : listDirectory(dir)) {
    const std::string path = dir + "/" + name;
    const bool temporary = (name.compare(0, 6, ".pack-") == 0 &&
                            name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ||
                           name == "map.conf.new";
    if (temporary) found.push_back(path);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      for (const std::string& inner : temporaryFiles(path)) found.push_back(inner);
    }
  }
  return found;
}

}  // namespace

TEST(KillPoints, EveryKillIsRecoveredFrom) {
  NEED_PROGRAM("nginx", "nginx-light");
  NEED_PROGRAM("strace", "strace");
  const std::string strace = findExternalProgram("strace");
  std::random_device device;
  const unsigned seed = device();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);

  NginxServer server;
  const std::vector<std::string> types = {"base", "over"};
  std::map<std::string, std::string> served;  // URL path -> bytes
  std::vector<std::string> every;
  for (const std::string& type : types) {
    for (int zoom : {16, 15}) {
      for (const std::string& path : packageOrder(type, zoom)) every.push_back(path);
    }
  }
  const std::vector<std::string> bytes = server.putTiles(every, 6000);
  for (size_t i = 0; i < every.size(); ++i) served[every[i]] = bytes[i];

  ScratchDir job;
  const std::string conf = "api=seznam\npacked=0\ntype=base\noverlay=over\n" + AREA +
                           "seznam_host=" + server.host() + "\n";
  const std::string packedConf = "api=seznam\npacked=1\ntype=base\noverlay=over\n" + AREA +
                                 "seznam_host=" + server.host() + "\n";
  RunOptions run;
  run.cwd = job.path();
  run.env = {writeQuickWgetrc(job)};
  run.timeoutSeconds = 120;

  // How often a whole run makes each call, from an empty folder.
  writeFileBytes(job / "map.conf", conf);
  RunResult counted = runProgram(
      {strace, "-c", "-qq", "-o", job / "counts", tesseraPath(), "-a"}, run);
  ASSERT_EQ(0, counted.exitCode) << counted.out;
  const std::map<std::string, int64_t> counts = callCounts(readFileBytes(job / "counts"));
  ASSERT_EQ(0, unlink((job / "counts").c_str()));

  // Every packed tile as served, nothing temporary, map.conf as packed.
  auto recovered = [&](const std::string& label) {
    bool ok = true;
    for (const std::string& type : types) {
      for (int zoom : {16, 15}) {
        PackageBytes package =
            splitPackage(readFileBytes(job / type + "/" + std::to_string(zoom) + ".map"));
        const std::vector<std::string> order = packageOrder(type, zoom);
        if (!package.whole || package.tiles.size() != order.size()) {
          ADD_FAILURE() << label << ": " << type << "/" << zoom << ".map " << package.fault;
          ok = false;
          continue;
        }
        for (size_t i = 0; i < order.size(); ++i) {
          if (package.tiles[i] != served[order[i]]) {
            ADD_FAILURE() << label << ": tile " << i << " of " << type << "/" << zoom << ".map";
            ok = false;
          }
        }
      }
    }
    const std::vector<std::string> left = temporaryFiles(job.path());
    if (!left.empty()) {
      ADD_FAILURE() << label << ": left " << left[0];
      ok = false;
    }
    return ok;
  };
  auto wholeConf = [&](const std::string& path) {
    const std::string text = readFileBytes(path);
    return text == conf || text == packedConf;
  };
  ASSERT_TRUE(recovered("the counting run"));

  int kills = 0, recoveredCount = 0, iteration = 0;
  std::map<std::string, int> killsAt;  // phase -> kills
  while (kills < KILLS_WANTED && iteration < 4 * KILLS_WANTED) {
    const KillPoint& point = KILL_POINTS[iteration % (sizeof KILL_POINTS / sizeof *KILL_POINTS)];
    ++iteration;
    // Some tiles deleted (to free room, as the guide allows): the run then
    // has tiles to fetch, and packages to take the others from.
    int64_t deleted = 0;
    for (const std::string& path : every) {
      if (random() % 3 == 0 && unlink((job.path() + path).c_str()) == 0) ++deleted;
    }
    auto storedTiles = [&]() {
      int64_t stored = 0;
      for (const std::string& type : types) {
        for (const std::string& name : listDirectory(job / type)) {
          stored += name[0] != '.' && name.find('_') != std::string::npos;
        }
      }
      return stored;
    };
    const int64_t storedBefore = storedTiles();
    writeFileBytes(job / "map.conf", conf);

    std::string label = std::string(point.phase);
    bool killed = false;
    if (point.calls[0] == '\0') {
      // The fetch: the process group killed once some tiles have come.
      ChildProcess tessera({tesseraPath(), "-a"}, run);
      const int64_t wanted = static_cast<int64_t>(random() % (deleted + 1));
      (void)waitUntil([&] { return storedTiles() >= storedBefore + wanted || !tessera.running(); },
                      30);
      if (tessera.running()) {
        tessera.signalGroup(SIGKILL);
        killed = true;
      }
      RunResult ended = tessera.wait();
      label += " after " + std::to_string(wanted) + " more tiles";
      killed = killed && ended.signal == SIGKILL;
    } else {
      const int64_t total = countOf(counts, point.calls);
      if (total == 0) continue;
      const int64_t when = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(total));
      label += ", call " + std::to_string(when) + " of about " + std::to_string(total);
      RunResult ended = runProgram(
          {strace, "-qq", "-o", "/dev/null", "-e", std::string("trace=") + point.calls, "-e",
           std::string("inject=") + point.calls + ":signal=SIGKILL:when=" + std::to_string(when),
           tesseraPath(), "-a"},
          run);
      // strace ends as the traced program did: by the same signal.
      killed = ended.signal == SIGKILL || ended.exitCode == 128 + SIGKILL;
    }
    SCOPED_TRACE(label);
    // Right after the kill map.conf is one whole version, and so is its backup.
    EXPECT_TRUE(wholeConf(job / "map.conf")) << label;
    if (fileExists(job / "map.conf~")) {
      EXPECT_TRUE(wholeConf(job / "map.conf~")) << label;
    }
    if (!killed) continue;  // the run ended before the n-th call
    ++kills;
    ++killsAt[point.phase];
    // A fetcher of the killed run is asked to end as its parent dies.
    (void)waitUntil([&] { return fetchersIn(job / "base").empty() && fetchersIn(job / "over").empty(); },
                    30);
    RunResult again = runTessera({"-a"}, job.path(), run);
    bool ok = again.exitCode == 0;
    if (!ok) ADD_FAILURE() << label << ": the run after the kill ended " << again.exitCode << "\n"
                           << again.out;
    ok = recovered(label) && ok;
    ok = readFileBytes(job / "map.conf") == packedConf && ok;
    ok = wholeConf(job / "map.conf~") && ok;
    if (ok) ++recoveredCount;
  }
  for (const auto& phase : killsAt) std::printf("%4d at %s\n", phase.second, phase.first.c_str());
  std::printf("%d kills, %d recovered\n", kills, recoveredCount);
  EXPECT_GE(kills, KILLS_WANTED);
  EXPECT_EQ(kills, recoveredCount);
}
