// nginx run by a test on 127.0.0.1, as a real web server in front of the real
// wget: its configuration, pid file, logs and temporary files live in a
// scratch folder, it serves the files the test puts into root(), it listens on
// a free port (the same one again after a restart), and it is stopped by its
// pid. No root is needed; run as root, its workers keep the test's user.
//
// A URL path is served as the file of that path under root(): a seznam tile
// /TYPE/16_800000_100000 is root()/TYPE/16_800000_100000 and a google tile
// /mt/v=TYPE&x=1&y=2&zoom=5 is root()/mt/v=TYPE&x=1&y=2&zoom=5 (its URL has no
// query separator, so nothing needs mapping). A path without a file is 404.
//
// Tests that need it start with NEED_PROGRAM("nginx", "nginx-light")
// (util/external_program.h).
#ifndef TESTS_UTIL_NGINX_SERVER_H_
#define TESTS_UTIL_NGINX_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "util/child_process.h"
#include "util/test_util.h"

struct NginxOptions {
  // Exact URL paths answered with this status and nginx's own page instead
  // of a file (403, 500, 410, ...).
  std::map<std::string, int> status;
  // Every file answered without a Content-Length, in chunks, as nginx does
  // whenever a body filter is on (here an identity sub_filter).
  bool chunked = false;
  // Exact URL paths sent slowly: the first rateAfterBytes at once, then
  // rateBytes per second (limit_rate_after, limit_rate); long enough for a
  // test to stop the server in the middle of the tile.
  std::vector<std::string> slow;
  int64_t rateBytes = 8192;
  int64_t rateAfterBytes = 8192;
  // The type every file is served as (tile names have no extension).
  std::string defaultType = "application/octet-stream";
  // Above 0: every request past this rate a second over all clients is
  // answered 429 (limit_req), with bursts of up to `burst` requests let
  // through at once.
  int requestsPerSecond = 0;
  int burst = 0;
  // Not empty: a refusal (403, 429, 503) is answered by the server at this
  // host:port instead, status included (a tile server answering each after a
  // delay, as a service far away does: a client learns of each refusal a
  // round trip after it asked).
  std::string refusalsFrom;
  // Both set: HTTPS only, with this certificate chain and key (PEM files).
  std::string certificate;
  std::string key;
};

// One request as nginx logged it once answered (or cut off).
struct NginxRequest {
  int status = 0;    // the status sent
  std::string path;  // decoded URL path, e.g. "/base/16_800000_100000"
};

// The same with the time it was logged and the User-Agent it carried.
struct NginxDetail {
  double seconds = 0;  // since the epoch, to the millisecond
  int status = 0;
  std::string userAgent;  // as nginx logs it ("-" when none was sent)
  std::string path;
};

class NginxServer {
 public:
  // Writes the configuration and starts nginx on a free port; fails the test
  // (and aborts) when it does not come up. nginx must be installed.
  explicit NginxServer(const NginxOptions& options = {});
  // Stops nginx if it runs.
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // SIGTERM to nginx's pid: connections are closed at once, a transfer
  // under way is cut. Returns when nginx has ended; idempotent.
  void stop();
  // Starts it again on the same port, with the options it had, or new ones.
  void start();
  void restart(const NginxOptions& options);
  bool running() const { return process_ != nullptr; }

  int port() const { return port_; }
  // "127.0.0.1:PORT", usable as a host pattern.
  std::string host() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const;
  // The directory served.
  std::string root() const;
  // Puts a file at a URL path ("/base/16_800000_100000").
  void putFile(const std::string& urlPath, const std::string& bytes) const;
  // Puts the bundled tile server's tile for each URL path (a PNG padded to at
  // least tileSize bytes, tests/util/tile_server.py) and returns their bytes
  // in the same order.
  std::vector<std::string> putTiles(const std::vector<std::string>& urlPaths,
                                    int64_t tileSize = 0) const;

  // Every request logged so far, over all starts, in the order logged.
  std::vector<NginxRequest> requests() const;
  // Every request logged so far with its time and agent, in the order logged.
  std::vector<NginxDetail> detailedRequests() const;
  // Paths answered 200, in order.
  std::vector<std::string> servedPaths() const;
  const std::string& errorLogPath() const { return errorLog_; }
  const std::string& configPath() const { return config_; }

 private:
  void writeConfig() const;
  bool launch();  // false when nginx ended before it listened

  NginxOptions options_;
  ScratchDir dir_;
  std::string config_;
  std::string errorLog_;
  std::string accessLog_;
  std::string detailLog_;
  std::string pidFile_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// The tile bytes tests/util/tile_server.py answers each URL path with,
// padded to at least tileSize bytes, without starting a server.
std::vector<std::string> generatedTiles(const std::vector<std::string>& urlPaths,
                                        int64_t tileSize = 0);

#endif  // TESTS_UTIL_NGINX_SERVER_H_
