// The progress line of the built tessera: standard error on a pseudo-terminal
// (alone, or shared with standard output) against standard error in a file,
// over a job the local tile server answers slowly enough to take seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "main/version.h"
#include "util/test_util.h"
#include "util/tile_server.h"

namespace {

// seznam, one type, zooms 15 and 16 of a 10 x 10 tile rectangle: 25 + 100 tiles.
std::string slowJob(const std::string& host) {
  return "api=seznam\n"
         "packed=1\n"
         "type=base\n"
         "begin_x=800\n"
         "end_x=80a\n"
         "begin_y=100\n"
         "end_y=10a\n"
         "zoom=16\n"
         "zoom=15\n"
         "seznam_host=" +
         host + "\n";
}

const std::string BANNER = std::string("Tessera Downloader v") + TESSERA_VERSION + "\n\n";
const std::string DOWNLOAD =
    "Downloading map tiles.\n"
    "\n"
    "Creating file base/list.lst with list of map tiles for download.\n"
    "    25 tiles for download in zoom 15.\n"
    "    100 tiles for download in zoom 16.\n"
    "Downloading 125 map tiles of type base. This operation could last\n"
    "up to several hours depending on count of files and speed of internet\n"
    "connection. If you exit the utility, you can continue the downloading\n"
    "by running this utlity again.\n"
    "Download log is stored in file log.txt in directory with map tiles.\n"
    "\n"
    "Download complete.";
const std::string PACK =
    "Packing the map (format version 2). Limit of file size is 2097151 kB.\n"
    "\n"
    "Packing map tiles of type base, zoom 15.\n"
    "Detecting number of map tiles for packing.\n"
    "    In file 15.map will be written 25 map tiles of size 31 kB.\n"
    "Writing into file base/15.map. Written 31 kB of data.\n"
    "\n"
    "Packing map tiles of type base, zoom 16.\n"
    "Detecting number of map tiles for packing.\n"
    "    In file 16.map will be written 100 map tiles of size 127 kB.\n"
    "Writing into file base/16.map. Written 127 kB of data.\n"
    "\n"
    "Packing finished. In map.conf file has been automatically changed\n"
    "changed parameter 'packed' to positive value.";

// Where the run's standard error goes.
enum class ErrorTo { file, pipe, terminal, terminalWithOutput };

struct TerminalRun {
  int status = -1;  // wait status
  std::string out;  // standard output (empty when it went to the terminal)
  std::string err;  // the error file, or every byte the terminal received
};

// Runs the built tessera in cwd with standard input from /dev/null and
// standard output into a file, except with terminalWithOutput. A terminal is
// a pseudo-terminal of 120 columns that becomes the run's controlling
// terminal, with the run in its foreground, as in a console. With narrowTo,
// the terminal is narrowed to that many columns once the fetcher's line shows.
// With interruptOn, Ctrl-C is typed on the terminal once it has shown that text.
TerminalRun runTesseraWith(ErrorTo where, const std::string& action, const std::string& cwd,
                           int narrowTo = 0, std::string interruptOn = "") {
  TerminalRun run;
  ScratchDir io;
  int master = -1;  // the terminal's side the test reads, or the pipe's read end
  int slave = -1;
  int pipeWrite = -1;
  if (where == ErrorTo::pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe: " << std::strerror(errno);
      return run;
    }
    master = ends[0];
    pipeWrite = ends[1];
  } else if (where != ErrorTo::file) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = 120;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return run;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  int outFd = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int errFd = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(outFd >= 0 && errFd >= 0 && nullFd >= 0);
  std::string program = tesseraPath();
  pid_t pid = fork();
  if (pid == 0) {
    if (slave >= 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
    }
    dup2(nullFd, 0);
    dup2(where == ErrorTo::terminalWithOutput ? slave : outFd, 1);
    dup2(where == ErrorTo::file ? errFd : where == ErrorTo::pipe ? pipeWrite : slave, 2);
    if (slave > 2) close(slave);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), action.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  close(outFd);
  close(errFd);
  close(nullFd);
  if (slave >= 0) close(slave);
  if (pipeWrite >= 0) close(pipeWrite);

  // The terminal is read while the run goes on, so that it never blocks on
  // a full terminal; it ends (EIO) once the run and its fetcher have closed it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool reaped = false;
  while (master >= 0) {
    struct pollfd ready = {master, POLLIN, 0};
    int polled = poll(&ready, 1, 100);
    if (polled > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.err.append(buffer, static_cast<size_t>(got));
        if (narrowTo > 0 && run.err.find("Fetching") != std::string::npos) {
          struct winsize narrow = {};
          narrow.ws_row = 40;
          narrow.ws_col = static_cast<unsigned short>(narrowTo);
          EXPECT_EQ(0, ioctl(master, TIOCSWINSZ, &narrow));
          narrowTo = 0;
        }
        if (!interruptOn.empty() && run.err.find(interruptOn) != std::string::npos) {
          EXPECT_EQ(1, write(master, "\x03", 1));
          interruptOn.clear();
        }
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    if (!reaped && waitpid(pid, &run.status, WNOHANG) == pid) reaped = true;
    if (std::chrono::steady_clock::now() > giveUp) {  // a hung run, not a slow one
      ADD_FAILURE() << "tessera " << action << " did not end";
      kill(pid, SIGKILL);
      break;
    }
  }
  if (master >= 0) close(master);
  if (!reaped) waitpid(pid, &run.status, 0);
  run.out = readFileBytes(io / "out");
  if (where == ErrorTo::file) run.err = readFileBytes(io / "err");
  return run;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The counts of the progress lines that begin with `label` ("Fetching base: "),
// in the order drawn.
std::vector<long> countsOf(const std::string& terminal, const std::string& label) {
  std::vector<long> counts;
  for (const std::string& drawn : split(terminal, '\r')) {
    if (startsWith(drawn, label)) counts.push_back(std::stol(drawn.substr(label.size())));
  }
  return counts;
}

// The counts rise and end at the total, whose line is the last one drawn
// with that label.
void expectReachesTotal(const std::string& terminal, const std::string& label,
                        const std::string& finalLine, long total) {
  std::vector<long> counts = countsOf(terminal, label);
  ASSERT_FALSE(counts.empty()) << label;
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i - 1], counts[i]) << label;
  EXPECT_EQ(total, counts.back()) << label;
  std::string last;
  for (const std::string& drawn : split(terminal, '\r')) {
    if (startsWith(drawn, label)) last = drawn;
  }
  EXPECT_TRUE(startsWith(last, finalLine)) << last;
}

// What a terminal shows for the bytes it received: a carriage return goes
// back to the line's first column, a line end (sent as "\r\n") starts a new
// line, other bytes overwrite the column they land on. Blanks at line ends
// are invisible and dropped.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace

// Standard output is the same byte for byte whether standard error is a file
// (which stays empty) or a terminal, where the line follows the fetcher to the
// type total and every zoom's sizing and writing pass to its tile count.
TEST(Progress, StandardErrorOnATerminal) {
  TileServerOptions slow;
  slow.delay = 0.02;
  TileServer server(slow);
  ScratchDir quiet;
  ScratchDir shown;
  writeFileBytes(quiet / "map.conf", slowJob(server.host()));
  writeFileBytes(shown / "map.conf", slowJob(server.host()));

  TerminalRun toFile = runTesseraWith(ErrorTo::file, "-a", quiet.path());
  ASSERT_TRUE(WIFEXITED(toFile.status));
  EXPECT_EQ(0, WEXITSTATUS(toFile.status));
  EXPECT_EQ(BANNER + DOWNLOAD + "\n\n" + PACK, toFile.out);
  EXPECT_EQ("", toFile.err);

  TerminalRun onTerminal = runTesseraWith(ErrorTo::terminal, "-a", shown.path());
  ASSERT_TRUE(WIFEXITED(onTerminal.status));
  EXPECT_EQ(0, WEXITSTATUS(onTerminal.status));
  EXPECT_EQ(toFile.out, onTerminal.out);
  EXPECT_EQ(readFileBytes(quiet / "base/15.map"), readFileBytes(shown / "base/15.map"));
  EXPECT_EQ(readFileBytes(quiet / "base/16.map"), readFileBytes(shown / "base/16.map"));

  const std::string& terminal = onTerminal.err;
  EXPECT_EQ(std::string::npos, terminal.find('\n')) << "the line is rewritten, never ended";
  expectReachesTotal(terminal, "Fetching base: ",
                     "Fetching base: 125 of 125 tiles (100%), 0 failed, ", 125);
  expectReachesTotal(terminal, "Measuring base, zoom 15: ",
                     "Measuring base, zoom 15: 25 of 25 tiles (100%), ", 25);
  expectReachesTotal(
      terminal, "Packing base, zoom 15: ", "Packing base, zoom 15: 25 of 25 tiles (100%), ", 25);
  expectReachesTotal(terminal, "Measuring base, zoom 16: ",
                     "Measuring base, zoom 16: 100 of 100 tiles (100%), ", 100);
  expectReachesTotal(
      terminal, "Packing base, zoom 16: ", "Packing base, zoom 16: 100 of 100 tiles (100%), ", 100);
  // The last line is blanked out before the run ends.
  std::vector<std::string> drawn = split(terminal, '\r');
  ASSERT_GE(drawn.size(), 2u);
  EXPECT_EQ("", drawn.back());
  EXPECT_EQ(std::string(drawn[drawn.size() - 2].size(), ' '), drawn[drawn.size() - 2]);

  // Run again, every tile is stored: counted apart, the run has none to fetch.
  TerminalRun again = runTesseraWith(ErrorTo::terminal, "-d", shown.path());
  TerminalRun againToFile = runTesseraWith(ErrorTo::file, "-d", quiet.path());
  EXPECT_EQ(BANNER + DOWNLOAD, againToFile.out);
  EXPECT_EQ("", againToFile.err);
  EXPECT_EQ(againToFile.out, again.out);
  expectReachesTotal(again.err, "Fetching base: ",
                     "Fetching base: 0 of 0 tiles (100%), 125 already stored, 0 failed, ", 0);
  // Standard error on a pipe gets nothing either.
  TerminalRun againToPipe = runTesseraWith(ErrorTo::pipe, "-d", quiet.path());
  ASSERT_TRUE(WIFEXITED(againToPipe.status));
  EXPECT_EQ(0, WEXITSTATUS(againToPipe.status));
  EXPECT_EQ(againToFile.out, againToPipe.out);
  EXPECT_EQ("", againToPipe.err);
}

// The terminal narrowed from 120 to 40 columns while the fetcher's line is
// shown: from the first line drawn at the new width on, nothing written
// reaches the last column, blanks over the longer earlier text included, so
// the terminal never wraps and the line stays on its row.
TEST(Progress, NarrowedTerminal) {
  TileServerOptions slow;
  slow.delay = 0.02;
  TileServer server(slow);
  ScratchDir job;
  writeFileBytes(job / "map.conf", slowJob(server.host()));
  TerminalRun run = runTesseraWith(ErrorTo::terminal, "-a", job.path(), 40);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(0, WEXITSTATUS(run.status));
  std::vector<std::string> drawn = split(run.err, '\r');
  size_t narrowed = 0;
  // At 40 columns the fetcher's line keeps its type and count alone,
  // "Fetching base: 11 of 125 tiles (8%)": the other figures give way whole.
  while (narrowed < drawn.size() && !(startsWith(drawn[narrowed], "Fetching base: ") &&
                                      drawn[narrowed].find(", ") == std::string::npos)) {
    ++narrowed;
  }
  ASSERT_LT(narrowed, drawn.size()) << "no line drawn at the new width: " << run.err;
  for (size_t i = narrowed; i < drawn.size(); ++i) EXPECT_GE(39u, drawn[i].size()) << drawn[i];
  // The figures stay when the name gives way.
  EXPECT_NE(std::string::npos, run.err.find("\rPacking : 100 of 100 tiles (100%), "))
      << run.err;
}

// Tiles the server has none of (404) are counted apart from the failed ones
// (403 here), and both among the tiles done.
TEST(Progress, AbsentTilesApartFromTheFailed) {
  TileServerOptions refusing;
  refusing.delay = 0.01;
  refusing.status = {"*/16_801000_*=404", "*/16_802000_10[0-2]000=403"};
  TileServer server(refusing);
  ScratchDir job;
  writeFileBytes(job / "map.conf", slowJob(server.host()));
  TerminalRun run = runTesseraWith(ErrorTo::terminal, "-d", job.path());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(244, WEXITSTATUS(run.status)) << run.out;
  expectReachesTotal(run.err, "Fetching base: ",
                     "Fetching base: 125 of 125 tiles (100%), 3 failed, 10 absent on the server, ",
                     125);
}

// Standard output and standard error on one terminal: the line is always off
// the screen before standard output goes on, and drawn after what standard
// output has already put on the line, so the screen shows exactly the text of
// a run whose standard error is a file.
TEST(Progress, OneTerminalForBoth) {
  TileServerOptions slow;
  slow.delay = 0.02;
  TileServer server(slow);
  ScratchDir quiet;
  ScratchDir shown;
  writeFileBytes(quiet / "map.conf", slowJob(server.host()));
  writeFileBytes(shown / "map.conf", slowJob(server.host()));

  TerminalRun toFile = runTesseraWith(ErrorTo::file, "-a", quiet.path());
  EXPECT_EQ(BANNER + DOWNLOAD + "\n\n" + PACK, toFile.out);
  EXPECT_EQ("", toFile.err);

  TerminalRun shared = runTesseraWith(ErrorTo::terminalWithOutput, "-a", shown.path());
  ASSERT_TRUE(WIFEXITED(shared.status));
  EXPECT_EQ(0, WEXITSTATUS(shared.status));
  EXPECT_EQ("", shared.out);
  EXPECT_EQ(screen(toFile.out), screen(shared.err));
  // The progress was there, including after the text of the writing pass.
  EXPECT_NE(std::string::npos,
            shared.err.find("Fetching base: 125 of 125 tiles (100%), 0 failed, "));
  EXPECT_NE(std::string::npos,
            shared.err.find("\rWriting into file base/16.map. Packing base, zoom 16: 100 of 100 "
                            "tiles (100%), "));
}

// Four fetchers at once: one line for the type, its counts summed over the
// shares, rising to the type total; standard output as with one fetcher.
TEST(Progress, SeveralFetchersShowOneLine) {
  TileServerOptions slow;
  slow.delay = 0.02;
  slow.hosts = 4;
  TileServer server(slow);
  ScratchDir job;
  writeFileBytes(job / "map.conf", slowJob(server.hostPattern()) + "fetchers=4\n");
  TerminalRun run = runTesseraWith(ErrorTo::terminal, "-d", job.path());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(0, WEXITSTATUS(run.status));
  EXPECT_EQ(BANNER + DOWNLOAD, run.out);
  EXPECT_EQ(std::string::npos, run.err.find('\n')) << "the line is rewritten, never ended";
  expectReachesTotal(run.err, "Fetching base: ",
                     "Fetching base: 125 of 125 tiles (100%), 0 failed, ", 125);
  for (const std::string& drawn : split(run.err, '\r')) {
    if (drawn.find("Fetching") == std::string::npos) continue;
    EXPECT_TRUE(startsWith(drawn, "Fetching base: ")) << drawn;
  }
}

// seznam, a type and an overlay of 10 x 10 tiles at zoom 16.
std::string twoTypeJob(const std::string& host) {
  return "api=seznam\npacked=1\ntype=base\noverlay=over\nbegin_x=800\nend_x=80a\n"
         "begin_y=100\nend_y=10a\nzoom=16\nseznam_host=" +
         host + "\n";
}

// A run of several seconds a type: once the rate's window holds enough, the
// line shows the rate in tiles and bytes and the time left; with two types
// it shows the job's share, half of the job reached with the first type.
TEST(Progress, RateAndTimeLeft) {
  TileServerOptions slow;
  slow.delay = 0.06;
  TileServer server(slow);
  ScratchDir job;
  writeFileBytes(job / "map.conf", twoTypeJob(server.host()));
  TerminalRun run = runTesseraWith(ErrorTo::terminal, "-d", job.path());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(0, WEXITSTATUS(run.status));
  bool rateShown = false;
  bool leftShown = false;
  for (const std::string& drawn : split(run.err, '\r')) {
    if (!startsWith(drawn, "Fetching base: ")) continue;
    EXPECT_NE(std::string::npos, drawn.find(", job ")) << drawn;
    if (drawn.find(" tiles/s, ") != std::string::npos) {
      rateShown = true;
      EXPECT_NE(std::string::npos, drawn.find(" kB/s, ")) << drawn;
    }
    if (drawn.find(" left, ") != std::string::npos) leftShown = true;
  }
  EXPECT_TRUE(rateShown) << run.err;
  EXPECT_TRUE(leftShown) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("Fetching base: 100 of 100 tiles (100%), 0 failed, "))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find("\rFetching over: 0 of 100 tiles (0%), 0 failed, "))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find(", job 50%")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(", job 100%")) << run.err;
}

// Ctrl-C typed on the terminal while the fetcher runs: one line on standard
// error tells how many tiles of the type are stored, and that the next run
// goes on; standard output ends with the notice, as the run ends by the
// signal. The next run counts those tiles as stored before.
TEST(Progress, InterruptLine) {
  TileServerOptions slow;
  slow.delay = 0.05;
  TileServer server(slow);
  ScratchDir job;
  writeFileBytes(job / "map.conf", slowJob(server.host()));
  TerminalRun run =
      runTesseraWith(ErrorTo::terminal, "-d", job.path(), 0, "Fetching base: 1");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(SIGINT, WTERMSIG(run.status));
  const std::string start = "Stopped: ";
  const size_t at = run.err.find(start);
  ASSERT_NE(std::string::npos, at) << run.err;
  const long stored = std::stol(run.err.substr(at + start.size()));
  EXPECT_LE(1, stored);
  EXPECT_GT(125, stored);
  EXPECT_EQ(std::to_string(stored) +
                " of 125 map tiles of type base are stored; the next run goes on from there.\r\n",
            run.err.substr(at + start.size()));
  // The files agree with the line.
  long files = 0;
  for (const std::string& name : listDirectory(job / "base")) {
    if (startsWith(name, "15_") || startsWith(name, "16_")) ++files;
  }
  EXPECT_EQ(stored, files);
  TerminalRun again = runTesseraWith(ErrorTo::terminal, "-d", job.path());
  EXPECT_NE(std::string::npos, again.err.find("Fetching base: 0 of " + std::to_string(125 - stored) +
                                              " tiles (0%), " + std::to_string(stored) +
                                              " already stored, "))
      << again.err;
}

// Ctrl-C while the server answers block pages: the pages the log reports
// stored are set aside, and the line's count of stored tiles leaves them
// out, agreeing with the files.
TEST(Progress, InterruptLineLeavesOutPagesSetAside) {
  TileServerOptions slow;
  slow.delay = 0.05;
  slow.page = {"*/15_*"};  // the zoom fetched first
  TileServer server(slow);
  ScratchDir job;
  writeFileBytes(job / "map.conf", slowJob(server.host()));
  TerminalRun run = runTesseraWith(ErrorTo::terminal, "-d", job.path(), 0, "Fetching base: 1");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  const std::string start = "Stopped: ";
  const size_t at = run.err.find(start);
  ASSERT_NE(std::string::npos, at) << run.err;
  const long stored = std::stol(run.err.substr(at + start.size()));
  long files = 0;
  for (const std::string& name : listDirectory(job / "base")) {
    if (startsWith(name, "15_") || startsWith(name, "16_")) ++files;
  }
  EXPECT_EQ(stored, files);
  EXPECT_NE("", readFileBytes(job / "base/rejected.lst")) << "no page was set aside";
}

// A fetcher stopped at max_bytes has not tried the tiles after its budget:
// the line's last count is the tiles stored, not the type's total, and the
// budget's line follows on standard output.
TEST(Progress, BudgetStopsTheCountWhereItStopped) {
  TileServerOptions slow;
  slow.delay = 0.02;
  TileServer server(slow);
  ScratchDir job;
  writeFileBytes(job / "map.conf", slowJob(server.host()) + "max_bytes=20k\n");
  TerminalRun run = runTesseraWith(ErrorTo::terminal, "-d", job.path());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(256 - 12, WEXITSTATUS(run.status));
  long files = 0;
  for (const std::string& name : listDirectory(job / "base")) {
    if (startsWith(name, "15_") || startsWith(name, "16_")) ++files;
  }
  EXPECT_LT(0, files);
  EXPECT_GT(125, files);
  const std::vector<long> counts = countsOf(run.err, "Fetching base: ");
  ASSERT_FALSE(counts.empty()) << run.err;
  EXPECT_EQ(files, counts.back()) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("The download reached max_bytes=20k with ")) << run.out;
}
