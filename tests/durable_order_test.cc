// The order in which the built tessera makes what it writes durable, read
// from strace: every package, grid record and map.conf is synced to the disk
// before it is renamed to its name, its folder after the rename, nothing is
// written to a file once it is synced, and map.conf takes its new version
// only once every package of the run stands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "util/external_program.h"
#include "util/test_util.h"

namespace {

struct TraceLine {
  std::string call;      // "fsync", "rename", "pwrite64", ...
  std::string text;      // the whole line, for messages
  std::string fdPath;    // fsync, writes: the path strace -y gives for the descriptor
  std::string from, to;  // renames: the two names as given
};

// The text between the first quotes at or after `start`, and where they end.
std::string quoted(const std::string& line, size_t start, size_t* end) {
  size_t open = line.find('"', start);
  size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  if (close == std::string::npos) {
    *end = std::string::npos;
    return "";
  }
  *end = close + 1;
  return line.substr(open + 1, close - open - 1);
}

std::vector<TraceLine> readTrace(const std::string& path) {
  std::vector<TraceLine> trace;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // "PID call(arguments) = result", the pid first under -f.
    // strace pads the pid with blanks to a width of its own.
    size_t space = line.find(' ');
    size_t start = line.find_first_not_of(' ', space);
    size_t paren = line.find('(');
    if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
    TraceLine entry;
    entry.call = line.substr(start, paren - start);
    entry.text = line;
    // "fd</path>" first, under -y.
    auto fdPath = [&] {
      size_t lt = line.find('<', paren), gt = line.find('>', lt);
      return lt == paren + 1 || lt == std::string::npos || gt == std::string::npos
                 ? std::string()
                 : line.substr(lt + 1, gt - lt - 1);
    };
    // A write counts where it starts, whatever it returns: another thread's
    // call may come between its start and its end ("<unfinished ...>").
    if (entry.call == "write" || entry.call == "pwrite64") {
      entry.fdPath = fdPath();
      if (!entry.fdPath.empty()) trace.push_back(entry);
      continue;
    }
    // Failed calls change nothing; strace pads short calls before " = ".
    size_t result = line.rfind(" = ");
    if (result == std::string::npos || line.substr(result) != " = 0") continue;
    if (entry.call == "fsync" || entry.call == "fdatasync") {
      entry.fdPath = fdPath();
      if (entry.fdPath.empty()) continue;
    } else if (entry.call == "rename" || entry.call == "renameat" || entry.call == "renameat2") {
      size_t end = 0;
      entry.from = quoted(line, paren, &end);
      if (end == std::string::npos) continue;
      entry.to = quoted(line, end, &end);
    } else {
      continue;
    }
    trace.push_back(entry);
  }
  return trace;
}

// The folder's path with every link resolved, as strace -y names descriptors;
// "" when it cannot be resolved.
std::string realFolder(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  const std::string resolved = real;
  free(real);
  return resolved;
}

// Runs `program` in `dir` under strace, which writes the successful `calls`
// (and the others) of it and its children into dir/trace.
RunResult runTraced(const std::string& dir, const std::string& calls,
                    std::vector<std::string> program) {
  RunOptions options;
  options.cwd = dir;
  // LeakSanitizer cannot run under ptrace; the sanitizer build runs this too.
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  std::vector<std::string> argv = {findExternalProgram("strace"), "-f", "-y", "-qq", "-o",
                                   dir + "/trace", "-e", "trace=" + calls};
  argv.insert(argv.end(), program.begin(), program.end());
  return runProgram(argv, options);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

// Two types of two zooms packed, twice: for each of the four packages and
// map.conf, the file's fsync comes before its rename and an fsync of its
// folder after it, and no write to it follows its fsync (one package is
// larger than the buffer in which the packer gathers tiles, so that its
// bytes are written while the next are read); each grid record is renamed
// only after a sync of the folder that follows the packages, and synced
// after; map.conf's rename comes last.
TEST(DurableOrder, EveryReplacementIsSyncedBeforeAndAfterItsRename) {
  NEED_PROGRAM("strace", "strace");
  ScratchDir dir;
  const std::string root = realFolder(dir.path());
  ASSERT_NE("", root);
  const std::string CONF =
      "api=seznam\npacked=0\ntype=t1\ntype=t2\nbegin_x=800\nbegin_y=100\n"
      "end_x=802\nend_y=102\nzoom=16\nzoom=15\n";
  for (const char* tile : {"t1/16_800000_100000", "t1/15_800000_100000", "t2/16_801000_101000",
                           "t2/15_800000_100000"}) {
    writeFileBytes(dir / tile, std::string("tile ") + tile);
  }
  writeFileBytes(dir / "t1/16_801000_100000", std::string(3 << 20, 'x'));
  // Packed anew, the grid records stand already: the packages' folder is
  // then synced once per type, after its last package.
  for (const char* pass : {"first", "again"}) {
    SCOPED_TRACE(pass);
    const bool first = std::string(pass) == "first";
    writeFileBytes(dir / "map.conf", CONF);
    RunResult run = runTraced(dir.path(),
                              "fsync,fdatasync,rename,renameat,renameat2,write,pwrite64",
                              {tesseraPath(), "-p"});
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    const std::vector<TraceLine> all = readTrace(dir / "trace");

    // A file is written before its sync; once renamed, it is not written
    // under its new name either.
    std::vector<std::string> done;
    std::vector<TraceLine> trace;  // the syncs and renames
    int largeWrites = 0;
    for (const TraceLine& line : all) {
      if (line.call == "write" || line.call == "pwrite64") {
        EXPECT_EQ(done.end(), std::find(done.begin(), done.end(), line.fdPath))
            << "written after its sync: " << line.text;
        largeWrites += line.fdPath == root + "/t1/.pack-16.tmp";
        continue;
      }
      done.push_back(line.fdPath.empty() ? root + "/" + line.to : line.fdPath);
      trace.push_back(line);
    }
    EXPECT_LE(4, largeWrites) << "t1/16.map written in one piece";

    std::vector<std::string> replaced;
    size_t lastPackageFolderSync = 0, confRename = 0, lastPackageRename = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].to.empty() || trace[i].to == "map.conf~") continue;
      const std::string from = root + "/" + trace[i].from, to = root + "/" + trace[i].to;
      replaced.push_back(trace[i].to);
      // A package or map.conf is on the disk before it takes its name; a
      // grid record (whose own bytes need not be) only once the packages of
      // its folder stand.
      const bool record = trace[i].to.find("/.pack-") != std::string::npos;
      bool syncedBefore = false;
      for (size_t j = 0; j < i; ++j) {
        syncedBefore |= trace[j].fdPath == from ||
                        (record && j > lastPackageRename && trace[j].fdPath == folderOf(to));
      }
      EXPECT_TRUE(syncedBefore) << "no fsync of " << (record ? folderOf(to) : from) << " before "
                                << trace[i].text;
      if (!record && trace[i].to != "map.conf") lastPackageRename = i;
      size_t folderSync = 0;
      for (size_t j = i + 1; j < trace.size() && folderSync == 0; ++j) {
        if (trace[j].fdPath == folderOf(to)) folderSync = j;
      }
      EXPECT_NE(0u, folderSync) << "no fsync of " << folderOf(to) << " after " << trace[i].text;
      if (trace[i].to == "map.conf") {
        confRename = i;
      } else if (folderSync > lastPackageFolderSync) {
        lastPackageFolderSync = folderSync;
      }
    }
    std::sort(replaced.begin(), replaced.end());
    std::vector<std::string> expected = {"map.conf", "t1/15.map", "t1/16.map", "t2/15.map",
                                         "t2/16.map"};
    if (first) {
      for (const char* record : {"t1/.pack-15.grid", "t1/.pack-16.grid", "t2/.pack-15.grid",
                                 "t2/.pack-16.grid"}) {
        expected.push_back(record);
      }
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(expected, replaced);
    EXPECT_GT(confRename, lastPackageFolderSync) << "map.conf renamed before a package stood";
    if (!first) {
      int folderSyncs = 0;
      for (const TraceLine& line : trace) folderSyncs += line.fdPath == root + "/t1";
      EXPECT_EQ(1, folderSyncs) << "t1 synced once for its two packages";
    }
  }
}

// The coverage page is replaced as the packages are: its temporary file is
// synced before it takes the page's name, and the folder after.
TEST(DurableOrder, TheCoveragePageIsSyncedBeforeAndAfterItsRename) {
  NEED_PROGRAM("strace", "strace");
  ScratchDir dir;
  const std::string root = realFolder(dir.path());
  ASSERT_NE("", root);
  writeFileBytes(dir / "map.conf",
                 "api=seznam\npacked=0\ntype=t\nbegin_x=800\nbegin_y=100\n"
                 "end_x=802\nend_y=102\nzoom=16\n");
  writeFileBytes(dir / "page.html", "the page before");
  RunResult run = runTraced(dir.path(), "fsync,fdatasync,rename,renameat,renameat2",
                            {inspectPath(), "--job", ".", "--html", "page.html"});
  // The job is not complete: no tile is fetched yet.
  ASSERT_EQ(8, run.exitCode) << run.out << run.err;
  const std::vector<TraceLine> trace = readTrace(dir / "trace");
  size_t rename = trace.size();
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].to == "page.html" || trace[i].to == root + "/page.html") rename = i;
  }
  ASSERT_LT(rename, trace.size()) << "the page never took its name";
  const std::string temporary = trace[rename].from;
  const std::string temporaryPath = temporary[0] == '/' ? temporary : root + "/" + temporary;
  bool syncedBefore = false, folderAfter = false;
  for (size_t i = 0; i < rename; ++i) syncedBefore |= trace[i].fdPath == temporaryPath;
  for (size_t i = rename + 1; i < trace.size(); ++i) folderAfter |= trace[i].fdPath == root;
  EXPECT_TRUE(syncedBefore) << "no fsync of " << temporaryPath << " before " << trace[rename].text;
  EXPECT_TRUE(folderAfter) << "no fsync of " << root << " after " << trace[rename].text;
  EXPECT_NE("the page before", readFileBytes(dir / "page.html"));
}
