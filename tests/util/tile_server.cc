/*
 * Turns the options into a command line for the Python server, starts it and learns its port from
 * the first line it prints. What the server did is then read from outside: from the log and stats
 * files in dir_, and from the sockets /proc shows it to hold. Expected tiles come from separate
 * runs of the same script and are kept in expected_. Stopping the server leaves its files, so the
 * log stays readable until the object goes.
 */
#include "util/tile_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// Streaming drops trailing zeros: 0.5 gives "0.5", where std::to_string gives "0.500000".
std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Shared by the server and expectedBytes(): an option that changes a tile's bytes belongs here, or
// the two would disagree.
std::vector<std::string> scriptArguments(const TileServerOptions& options) {
  std::vector<std::string> args;
  if (options.tileSize > 0) {
    args.push_back("--tile-size");
    args.push_back(std::to_string(options.tileSize));
  }
  return args;
}

}  // namespace

std::string tileServerScript() { return sourceDir() + "/tests/util/tile_server.py"; }

// The file lives in dir, which must outlast the runs that use the returned setting.
std::string writeQuickWgetrc(const ScratchDir& dir) {
  std::string path = dir / "quick.wgetrc";
  writeFileBytes(path, "tries = 2\nwaitretry = 0\n");
  return "WGETRC=" + path;
}

TileServer::TileServer(const TileServerOptions& options) : options_(options) {
  logPath_ = dir_ / "served.log";
  writeFileBytes(logPath_, "");
  std::vector<std::string> argv = {
      "python3", tileServerScript(), "--port",       std::to_string(options.port),
      "--log",   logPath_,           "--watch-stdin"};
  std::vector<std::string> extra = scriptArguments(options);
  argv.insert(argv.end(), extra.begin(), extra.end());
  // Repeats the option before each value: drop patterns A and B become --drop A --drop B.
  auto add = [&argv](const char* option, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
      argv.push_back(option);
      argv.push_back(value);
    }
  };
  add("--status", options.status);
  add("--page", options.page);
  add("--drop", options.drop);
  add("--truncate", options.truncate);
  add("--stall", options.stall);
  add("--slow", options.slow);
  add("--no-length", options.noLength);
  if (options.delay > 0) {
    argv.push_back("--delay");
    argv.push_back(number(options.delay));
  }
  if (options.connectDelay > 0) {
    argv.push_back("--connect-delay");
    argv.push_back(number(options.connectDelay));
  }
  if (options.hosts != 1) {
    argv.push_back("--hosts");
    argv.push_back(std::to_string(options.hosts));
  }
  statsPath_ = dir_ / "stats.txt";
  argv.push_back("--stats");
  argv.push_back(statsPath_);
  // Zero and negative offsets are real values, so only NaN can mean no header.
  if (!std::isnan(options.lastModified)) {
    argv.push_back("--last-modified");
    argv.push_back(number(options.lastModified));
  }
  if (options.first >= 0) {
    argv.push_back("--first");
    argv.push_back(std::to_string(options.first));
  }
  process_.reset(new ChildProcess(argv, RunOptions(), true));
  // The wait also ends when the script exits, so a failed start does not use up the 60 s; the
  // newline is therefore checked again below.
  bool reported = waitUntil(
      [this] {
        return process_->outputSoFar().find('\n') != std::string::npos || !process_->running();
      },
      60);
  std::string out = process_->outputSoFar();
  size_t end = out.find('\n');
  if (!reported || end == std::string::npos) {
    ADD_FAILURE() << "tile server did not report its port: " << out;
    abort();
  }
  port_ = std::atoi(out.substr(0, end).c_str());
  // Counted before the constructor returns, as the idle level that requests() waits to see again.
  listeningSockets_ = openSockets();
}

// Entries in /proc/PID/fd are links, a socket's reading like "socket:[4711]"; readlink fails on
// "." and "..", which are not links. If the directory cannot be opened, the count is 0.
int TileServer::openSockets() const {
  const std::string fds = "/proc/" + std::to_string(process_->pid()) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return 0;
  int sockets = 0;
  while (struct dirent* entry = readdir(dir)) {
    char target[64];
    ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind("socket:", 0) == 0)
      ++sockets;
  }
  closedir(dir);
  return sockets;
}

TileServer::~TileServer() { stop(); }

void TileServer::stop() {
  if (!process_) return;
  process_->signalGroup(SIGTERM);
  (void)process_->wait(60);
  // An empty process_ makes a second stop() return at once and requests() skip its wait.
  process_.reset();
}

std::string TileServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TileServer::hostPattern() const { return "127.0.0.{s}:" + std::to_string(port_); }

// "connections 12\n" gives 12, as stoll stops at the newline; no file or another beginning gives
// 0.
int64_t TileServer::connections() const {
  std::string stats = fileExists(statsPath_) ? readFileBytes(statsPath_) : "";
  const std::string key = "connections ";
  if (stats.compare(0, key.size(), key) != 0) return 0;
  return std::stoll(stats.substr(key.size()));
}

std::vector<ServedRequest> TileServer::requests() const {
  // A connection the client has closed ends on the server's side once its
  // answer is logged; a stalled one ends when the server notices the close.
  if (process_) (void)waitUntil([this] { return openSockets() <= listeningSockets_; }, 3);
  return requestsSoFar();
}

std::vector<ServedRequest> TileServer::requestsSoFar() const {
  std::vector<ServedRequest> result;
  std::istringstream log(readFileBytes(logPath_));
  std::string line;
  while (std::getline(log, line)) {
    // Only the first blank splits the line: "404 /a b" is outcome "404" and path "/a b".
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    result.push_back({line.substr(0, blank), line.substr(blank + 1)});
  }
  return result;
}

std::vector<std::string> TileServer::servedPaths() const {
  std::vector<std::string> paths;
  for (const ServedRequest& request : requests()) {
    if (request.outcome == "200") paths.push_back(request.path);
  }
  return paths;
}

// Polls requestsSoFar() because requests() would first wait for open connections to close, and a
// stalled one stays open.
bool TileServer::waitForRequest(const std::string& path, int timeoutSeconds) const {
  return waitUntil(
      [&] {
        for (const ServedRequest& request : requestsSoFar()) {
          if (request.path == path) return true;
        }
        return false;
      },
      timeoutSeconds);
}

std::string TileServer::expectedBytes(const std::string& path) const {
  return expectedBytes(std::vector<std::string>{path}).at(0);
}

std::vector<std::string> TileServer::expectedBytes(const std::vector<std::string>& paths) const {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    if (!expected_.count(path)) missing.push_back(path);
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& path : missing) list += path + "\n";
    std::string listPath = dir_ / "expected.lst";
    writeFileBytes(listPath, list);
    std::vector<std::string> argv = {"python3", tileServerScript()};
    std::vector<std::string> extra = scriptArguments(options_);
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--bytes-list");
    argv.push_back(listPath);
    RunResult run = runProgram(argv);
    EXPECT_EQ(0, run.exitCode) << run.err;
    // For each path in list order the output holds a decimal length, a newline and that many raw
    // bytes, which may include newlines. In "5\nhello3\nabc" the first newline is at 1, the tile
    // fills 2 to 6 and the next length starts at 7.
    size_t at = 0;
    for (const std::string& path : missing) {
      size_t end = run.out.find('\n', at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "tile server printed too few tiles";
        break;
      }
      size_t length = std::strtoul(run.out.substr(at, end - at).c_str(), nullptr, 10);
      expected_[path] = run.out.substr(end + 1, length);
      at = end + 1 + length;
    }
  }
  std::vector<std::string> result;
  // A path the script did not print gives an empty string here, so the result still matches paths
  // in length and order.
  for (const std::string& path : paths) result.push_back(expected_[path]);
  return result;
}
