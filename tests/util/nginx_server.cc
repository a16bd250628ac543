/*
 * Runs a real nginx as a child process of a test and reads back what it logged. The constructor
 * lays out the scratch folder; launch() then writes the configuration, starts nginx and waits for
 * its port, and start() and restart() go through the same launch() with port_ unchanged. process_
 * is non-null from a successful launch until stop(), and both start() and stop() decide by it
 * whether there is anything to do. The log formats in writeConfig() and the parsing in requests()
 * and detailedRequests() must change together.
 */
#include "util/nginx_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "util/external_program.h"
#include "util/tile_server.h"

namespace {

// A port of 127.0.0.1 that nothing listens on just now, or 0.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose an unused port; getsockname() below reads back which one it
  // took.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// A quoted string of nginx's configuration; the test's own paths never hold
// a quote, a backslash or a control byte, which would need escapes.
std::string quoted(const std::string& text) {
  // Unsigned, because as a signed char a UTF-8 byte of 0x80 or more would be negative and count as
  // a control byte below 0x20.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
      ADD_FAILURE() << "not usable in an nginx configuration: " << text;
    }
  }
  return "\"" + text + "\"";
}

// The body filter that takes the length away: it replaces every "0" by "0",
// leaving each byte as it is. Digits have no case, so its case-insensitive
// match cannot touch any other byte.
const char* const CHUNKED_LINES =
    "      sub_filter_types *;\n"
    "      sub_filter_once off;\n"
    "      sub_filter '0' '0';\n";

}  // namespace

// Runs the tile server's script once for the whole list and cuts its output into tiles. A tileSize
// of 0 or less leaves the option out, and an empty list returns before any process is started.
std::vector<std::string> generatedTiles(const std::vector<std::string>& urlPaths,
                                        int64_t tileSize) {
  if (urlPaths.empty()) return {};
  ScratchDir dir;
  std::string list;
  for (const std::string& path : urlPaths) list += path + "\n";
  writeFileBytes(dir / "paths.lst", list);
  std::vector<std::string> argv = {"python3", tileServerScript()};
  if (tileSize > 0) {
    argv.push_back("--tile-size");
    argv.push_back(std::to_string(tileSize));
  }
  argv.push_back("--bytes-list");
  argv.push_back(dir / "paths.lst");
  RunResult run = runProgram(argv);
  EXPECT_EQ(0, run.exitCode) << run.err;
  std::vector<std::string> tiles;
  size_t at = 0;
  for (size_t i = 0; i < urlPaths.size(); ++i) {
    size_t end = run.out.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the tile generator printed too few tiles";
      // Padded with empty strings to one entry per path, since putTiles() indexes the result by
      // path.
      tiles.resize(urlPaths.size());
      break;
    }
    // Each tile comes as its length in decimal, a line end and that many raw bytes, which may hold
    // line ends themselves. In "5\nabcde3\nxyz" the first pass finds end 1 and length 5, takes the
    // bytes from 2 on and moves at to 7, where the "3" starts.
    size_t length = std::strtoul(run.out.substr(at, end - at).c_str(), nullptr, 10);
    tiles.push_back(run.out.substr(end + 1, length));
    at = end + 1 + length;
  }
  return tiles;
}

NginxServer::NginxServer(const NginxOptions& options) : options_(options) {
  config_ = dir_ / "nginx.conf";
  errorLog_ = dir_ / "logs/error.log";
  accessLog_ = dir_ / "logs/access.log";
  detailLog_ = dir_ / "logs/detail.log";
  pidFile_ = dir_ / "logs/nginx.pid";
  makeDirectories(root());
  makeDirectories(dir_ / "logs");
  makeDirectories(dir_ / "temp");
  // Another program may take the port between the probe and nginx's bind.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    // The port is part of the configuration, so launch() writes the file afresh for each attempt.
    // The port that works stays in port_ for later starts.
    if (port_ != 0 && launch()) return;
  }
  ADD_FAILURE() << "nginx did not start; its error log:\n" << readFileBytes(errorLog_);
  abort();
}

// The body runs before the members are destroyed, so nginx is stopped while dir_ still exists.
NginxServer::~NginxServer() { stop(); }

std::string NginxServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::origin() const {
  return (options_.certificate.empty() ? "http://" : "https://") + host();
}

std::string NginxServer::root() const { return dir_ / "www"; }

void NginxServer::putFile(const std::string& urlPath, const std::string& bytes) const {
  // The two are simply joined, so urlPath must start with a slash: "/base/1" gives www/base/1,
  // whereas "base/1" would give wwwbase/1, outside the folder served.
  writeFileBytes(root() + urlPath, bytes);
}

std::vector<std::string> NginxServer::putTiles(const std::vector<std::string>& urlPaths,
                                               int64_t tileSize) const {
  std::vector<std::string> tiles = generatedTiles(urlPaths, tileSize);
  for (size_t i = 0; i < urlPaths.size(); ++i) putFile(urlPaths[i], tiles[i]);
  return tiles;
}

void NginxServer::writeConfig() const {
  std::ostringstream conf;
  conf << "# Written by the test; nginx -p " << dir_.path() << " -c " << config_ << "\n";
  // Run as root, nginx would hand its workers to nobody, who cannot read the
  // scratch folder; they keep the test's user instead.
  if (geteuid() == 0) {
    const passwd* user = getpwuid(geteuid());
    const group* team = getgrgid(getegid());
    if (user && team) conf << "user " << user->pw_name << " " << team->gr_name << ";\n";
  }
  conf << "worker_processes 1;\n"
       << "pid " << quoted(pidFile_) << ";\n"
       << "error_log " << quoted(errorLog_) << " info;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  log_format tessera '$status $uri';\n"
       << "  access_log " << quoted(accessLog_) << " tessera;\n"
       // The same requests with their times and agents, in a log of its own.
       << "  log_format tessera_detail '$msec $status \"$http_user_agent\" $uri';\n"
       << "  access_log " << quoted(detailLog_) << " tessera_detail;\n";
  if (options_.requestsPerSecond > 0) {
    // One zone for every client: the server's rate, whoever asks.
    conf << "  limit_req_zone $server_name zone=tiles:1m rate=" << options_.requestsPerSecond
         << "r/s;\n"
         << "  limit_req_status 429;\n";
  }
  // Without these lines nginx uses the temporary folders built into it, which an ordinary user may
  // be unable to write.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << kind << "_temp_path " << quoted(dir_ / "temp/" + kind) << ";\n";
  }
  conf << "  default_type " << options_.defaultType << ";\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << (options_.certificate.empty() ? "" : " ssl") << ";\n"
       << "    server_name 127.0.0.1;\n"
       << "    root " << quoted(root()) << ";\n";
  if (!options_.certificate.empty()) {
    conf << "    ssl_certificate " << quoted(options_.certificate) << ";\n"
         << "    ssl_certificate_key " << quoted(options_.key) << ";\n";
  }
  if (options_.requestsPerSecond > 0) {
    conf << "    limit_req zone=tiles";
    if (options_.burst > 0) conf << " burst=" << options_.burst << " nodelay";
    conf << ";\n";
  }
  // In error_page, "=" without a number passes on the status the other server sends; without it
  // the client would get the code of the original refusal.
  if (!options_.refusalsFrom.empty()) {
    // The answer of every refusal comes from that server, however long it takes.
    conf << "    error_page 403 429 503 = @refused;\n"
         << "    location @refused {\n"
         << "      proxy_pass http://" << options_.refusalsFrom << ";\n"
         << "    }\n";
  }
  conf << "    location / {\n" << (options_.chunked ? CHUNKED_LINES : "") << "    }\n";
  // A set, so that a path named in both options, or twice in slow, gets one location block; nginx
  // refuses a configuration with duplicate locations. For a path in both, the status wins over the
  // slow sending.
  std::set<std::string> paths;
  for (const auto& entry : options_.status) paths.insert(entry.first);
  paths.insert(options_.slow.begin(), options_.slow.end());
  for (const std::string& path : paths) {
    conf << "    location = " << quoted(path) << " {\n";
    auto status = options_.status.find(path);
    if (status != options_.status.end()) {
      conf << "      return " << status->second << ";\n";
    } else {
      // An exact location inherits nothing from "location /" beside it, so the filter has to be
      // repeated here.
      if (options_.chunked) conf << CHUNKED_LINES;
      conf << "      limit_rate_after " << options_.rateAfterBytes << ";\n"
           << "      limit_rate " << options_.rateBytes << ";\n";
    }
    conf << "    }\n";
  }
  conf << "  }\n"
       << "}\n";
  writeFileBytes(config_, conf.str());
}

bool NginxServer::launch() {
  writeConfig();
  unlink(pidFile_.c_str());
  std::string nginx = findExternalProgram("nginx");
  if (nginx.empty()) {
    ADD_FAILURE() << "nginx is not installed";
    abort();
  }
  // -e: the error log before the configuration names it, so nothing is
  // written under /var/log.
  std::vector<std::string> argv = {nginx,   "-p", dir_.path() + "/", "-e", errorLog_, "-c",
                                   config_, "-g", "daemon off;"};
  // A test killed outright takes nginx with it: setpriv execs nginx in its
  // place, with SIGTERM as the signal it gets when this process ends.
  std::string setpriv = findExternalProgram("setpriv");
  if (!setpriv.empty()) argv.insert(argv.begin(), {setpriv, "--pdeathsig", "TERM"});
  // With "daemon off;" nginx stays this very child instead of forking into the background, so
  // running() notices when it ends early and stop() signals the right process. The exec by setpriv
  // keeps the pid.
  process_.reset(new ChildProcess(argv));
  bool up = waitUntil([this] { return !process_->running() || accepts(port_); }, 60);
  if (up && process_->running()) return true;
  RunResult ended = process_->wait(60);
  process_.reset();
  (void)ended;
  return false;
}

void NginxServer::stop() {
  if (!process_) return;
  kill(process_->pid(), SIGTERM);
  RunResult ended = process_->wait(60);
  (void)ended;
  process_.reset();
}

void NginxServer::start() {
  if (process_) return;
  // Unlike the constructor, a failure here does not abort: the test is marked failed and goes on
  // with process_ null, so running() is false.
  if (!launch()) {
    ADD_FAILURE() << "nginx did not start again on port " << port_ << "; its error log:\n"
                  << readFileBytes(errorLog_);
  }
}

void NginxServer::restart(const NginxOptions& options) {
  // The stop must come first: start() returns at once while process_ is set, and the new options
  // are read only when launch() writes the configuration.
  stop();
  options_ = options;
  start();
}

std::vector<NginxRequest> NginxServer::requests() const {
  std::vector<NginxRequest> result;
  std::istringstream log(readFileBytes(accessLog_));
  std::string line;
  while (std::getline(log, line)) {
    // Cut at the first blank, so a path that holds blanks stays whole: "404 /a b" gives 404 and
    // "/a b".
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    result.push_back({std::atoi(line.substr(0, blank).c_str()), line.substr(blank + 1)});
  }
  return result;
}

std::vector<NginxDetail> NginxServer::detailedRequests() const {
  std::vector<NginxDetail> result;
  std::istringstream log(readFileBytes(detailLog_));
  std::string line;
  while (std::getline(log, line)) {
    // MSEC STATUS "AGENT" PATH; the agent is taken up to the last '" '.
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    size_t close = line.rfind("\" ");
    // The agent starts two past the second blank, after its opening quote; the last test makes
    // sure that the closing quote found is not that opening one. For 12.345 200 "ab" /x the
    // positions are first 6, second 10 and close 14, so the agent has 14 - 10 - 2 = 2 bytes and
    // the path starts at 16.
    if (second == std::string::npos || close == std::string::npos || close <= second + 1) continue;
    NginxDetail detail;
    detail.seconds = std::atof(line.substr(0, first).c_str());
    detail.status = std::atoi(line.substr(first + 1, second - first - 1).c_str());
    detail.userAgent = line.substr(second + 2, close - second - 2);
    detail.path = line.substr(close + 2);
    result.push_back(detail);
  }
  return result;
}

std::vector<std::string> NginxServer::servedPaths() const {
  std::vector<std::string> paths;
  for (const NginxRequest& request : requests()) {
    if (request.status == 200) paths.push_back(request.path);
  }
  return paths;
}
