// The local tile server (tests/util/tile_server.py) run by a test: started on a
// free port of 127.0.0.1 by the constructor and stopped by the destructor.
// Point a job at it with seznam_host= or google_host= set to host().
//
// Every GET path is answered with a 256 x 256 PNG that looks like a map and
// whose bytes derive from the percent-decoded path alone (and tileSize):
// neighbouring tiles of a zoom meet seamlessly, each labelled with its
// coordinates. expectedBytes() asks the script
// itself for them, so tests never rebuild the generator. Faults are chosen by
// fnmatch globs over the decoded path ("*/16_800000_*", "*&x=11&*"); the first
// matching fault rule wins:
//   status    "PATTERN=CODE"     answer with that HTTP status and no tile
//   drop      "PATTERN"          close the connection without answering
//   truncate  "PATTERN"          headers and half the tile, then close
//   stall     "PATTERN"          headers and half the tile, then hang until the
//                                client goes away or the server stops
//   slow      "PATTERN=SECONDS"  wait before answering (not a fault: always)
//   noLength  "PATTERN"          no Content-Length; the connection's end ends
//                                the tile (not a fault: combines with them)
//   delay     seconds to wait before answering every request
//   first     >= 0: faults hit only the first N requests of each path
//   tileSize  pad every tile to at least this many bytes
//   lastModified  a Last-Modified header this many seconds from now
//   port      listen on this port (0: a free one, the default)
// The server writes one log line per request: the outcome ("200", "404",
// "drop", "truncate", "stall", ...), a blank, the decoded path. wget retries a
// dropped or cut transfer up to 20 times with growing pauses; tests that
// provoke them set WGETRC to a file with "tries = 2" and "waitretry = 0"
// (writeQuickWgetrc) in tessera's environment, which the fetcher inherits.
#ifndef TESTS_UTIL_TILE_SERVER_H_
#define TESTS_UTIL_TILE_SERVER_H_

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/child_process.h"
#include "util/test_util.h"

struct TileServerOptions {
  std::vector<std::string> status;
  std::vector<std::string> page;  // answered 200 with a web page, as a block
  std::vector<std::string> drop;
  std::vector<std::string> truncate;
  std::vector<std::string> stall;
  std::vector<std::string> slow;
  std::vector<std::string> noLength;
  double delay = 0;
  double connectDelay = 0;  // seconds before the first request of a connection is read
  int hosts = 1;            // listens on 127.0.0.1 to 127.0.0.hosts, one port
  int first = -1;
  int64_t tileSize = 0;
  int port = 0;  // 0: a free port
  // Sends Last-Modified this many seconds from now (the fetcher gives the
  // stored tile that time); NaN sends none.
  double lastModified = std::numeric_limits<double>::quiet_NaN();
};

// One request the server answered (or faulted).
struct ServedRequest {
  std::string outcome;  // "200", "404", "500", "page", "drop", "truncate", "stall"
  std::string path;     // decoded path, e.g. "/t/16_800000_100000"
};

class TileServer {
 public:
  // Starts the server; aborts the test when it does not report its port.
  explicit TileServer(const TileServerOptions& options = {});
  ~TileServer();
  TileServer(const TileServer&) = delete;
  TileServer& operator=(const TileServer&) = delete;

  // Stops the server (a stalled answer ends with it); idempotent.
  void stop();
  int port() const { return port_; }
  // "127.0.0.1:PORT", usable as a host pattern.
  std::string host() const;
  // "127.0.0.{s}:PORT": the server numbers 1 to options.hosts name its hosts.
  std::string hostPattern() const;
  // TCP connections accepted so far.
  int64_t connections() const;
  // Every request so far, in the order answered. The server logs an answer
  // once its last byte is sent, which may be after the client has read it
  // and ended: this waits (a few seconds at most) until the server holds no
  // open connection, so that a run that has ended is logged whole.
  std::vector<ServedRequest> requests() const;
  // The log as it stands, without waiting: for a look while a run goes on.
  std::vector<ServedRequest> requestsSoFar() const;
  // Paths of the requests answered with a whole tile ("200"), in order;
  // waits as requests() does.
  std::vector<std::string> servedPaths() const;
  // Waits until a request of that path has been logged (any outcome).
  bool waitForRequest(const std::string& path, int timeoutSeconds = 60) const;
  // The bytes the server answers `path` with (path as in a URL after the host).
  std::string expectedBytes(const std::string& path) const;
  // The same for many paths with one run of the script.
  std::vector<std::string> expectedBytes(const std::vector<std::string>& paths) const;
  const std::string& logPath() const { return logPath_; }

 private:
  TileServerOptions options_;
  ScratchDir dir_;
  std::string logPath_;
  std::string statsPath_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  mutable std::map<std::string, std::string> expected_;
  int listeningSockets_ = 0;  // the sockets the idle server holds
  // The sockets the server process holds now.
  int openSockets() const;
};

// Path of the server script in the source tree.
std::string tileServerScript();

// Writes a wgetrc that makes the fetcher give up quickly (2 tries, no pause)
// and returns "WGETRC=" and its path, for RunOptions::env.
std::string writeQuickWgetrc(const ScratchDir& dir);

#endif  // TESTS_UTIL_TILE_SERVER_H_
