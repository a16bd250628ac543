/*
 * Runs programs for the tests and does the file work around them. A run's environment is built and
 * its program found in the parent; the child is then forked and set up, and the parent collects
 * both output streams until they end, before it asks for the exit status. A scratch directory or
 * file that cannot be made aborts the process. The text helpers at the end take captured output
 * apart.
 */
#include "util/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

std::string tesseraPath() { return TESSERA_BIN; }
std::string inspectPath() { return TESSERA_INSPECT_BIN; }
std::string sourceDir() { return TESSERA_SOURCE_DIR; }

ScratchDir::ScratchDir() {
  std::string pattern = std::string(TESSERA_TEST_TMP) + "/scratch-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminator.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    // ADD_FAILURE lets the test go on, and with an empty path_ its files would land in "/", so the
    // process ends here.
    ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
    abort();
  }
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  const char* keep = getenv("TESSERA_KEEP_SCRATCH");
  if (keep && *keep == '1') return;
  removeTree(path_);
}

std::string ScratchDir::operator/(const std::string& relative) const {
  return path_ + "/" + relative;
}

// lstat does not follow links, so a dangling symbolic link counts as existing here, while
// isDirectory follows it.
bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void makeDirectories(const std::string& path) {
  // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b". mkdir's result
  // is ignored because a prefix may exist already.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (!prefix.empty()) mkdir(prefix.c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, since buffered bytes may fail to reach the file only then.
  if (!out) {
    ADD_FAILURE() << "could not write " << path;
    abort();
  }
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// lstat keeps a link to a directory from being descended into: the link goes, its target stays.
// Contents go first, as rmdir refuses a full directory.
void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : listDirectory(path)) removeTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::string be32(uint32_t value) {
  std::string bytes(4, '\0');
  bytes[0] = static_cast<char>((value >> 24) & 0xff);
  bytes[1] = static_cast<char>((value >> 16) & 0xff);
  bytes[2] = static_cast<char>((value >> 8) & 0xff);
  bytes[3] = static_cast<char>(value & 0xff);
  return bytes;
}

namespace {

std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
  std::vector<std::string> extra = options.env;
  // Added last, so options.path wins over a PATH entry in options.env.
  if (!options.path.empty()) extra.push_back("PATH=" + options.path);
  for (const std::string& setting : extra) {
    // The key keeps its "=", so that "PATH=" does not also remove "PATHS=...". A repeated name
    // leaves just its last setting.
    std::string key = setting.substr(0, setting.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; }),
              env.end());
    env.push_back(setting);
  }
  return env;
}

// The pointers lead into the strings, which must stay alive and unchanged until execve; the null
// ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>* strings) {
  std::vector<char*> result;
  for (std::string& s : *strings) result.push_back(&s[0]);
  result.push_back(nullptr);
  return result;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> argPointers = pointers(&args);
  std::vector<char*> envPointers = pointers(&env);
  // Resolve the program on the child's PATH before forking.
  std::string program = argv.at(0);
  // execve does no PATH search of its own. An empty PATH element means the current directory; a
  // name found nowhere stays bare.
  if (program.find('/') == std::string::npos) {
    std::string searchPath = options.path.empty() ? (getenv("PATH") ? getenv("PATH") : "")
                                                  : options.path;
    std::stringstream dirs(searchPath);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own lets the timeout's kill(-pid) reach programs this child starts as
    // well.
    setpgid(0, 0);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A write end of inPipe left open here would keep the child from ever seeing the end of its
    // input.
    close(inPipe[0]); close(inPipe[1]);
    close(outPipe[0]); close(outPipe[1]);
    close(errPipe[0]); close(errPipe[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Ignored signals stay ignored across execve, and this process ignores SIGPIPE once it has
    // passed input to a child.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);  // as a user's shell leaves it
    execve(program.c_str(), argPointers.data(), envPointers.data());
    _exit(127);
  }
  // The parent drops the child's ends, or the reads below would never come to an end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!options.input.empty()) {
    signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  close(inPipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    int remaining = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now())
                                         .count());
    // Past the deadline the group is killed once; the loop then goes on in steps of up to a
    // second, to collect what is still in the pipes.
    if (remaining <= 0) {
      if (!killed) kill(-pid, SIGKILL);
      killed = true;
      remaining = 1000;
    }
    int ready = poll(fds, 2, remaining);
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (killed) ADD_FAILURE() << argv.at(0) << " timed out after " << options.timeoutSeconds << " s";
  return result;
}

RunResult runTessera(const std::vector<std::string>& args, const std::string& cwd,
                     RunOptions options) {
  std::vector<std::string> argv = {tesseraPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  return runProgram(argv, options);
}

// "a\n\nb\n" gives "a", "" and "b": blank lines count, the final newline adds none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// With start "16", the line "16 4x2 1,282 -" gives {1282, -1}. The start is a bare prefix, so "1"
// would match that line too. No matching line gives an empty vector.
std::vector<int64_t> rowNumbers(const std::string& out, const std::string& start) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, start.size(), start) != 0) continue;
    std::istringstream words(line.substr(start.size()));
    std::vector<int64_t> numbers;
    std::string word;
    while (words >> word) {
      if (word.find('x') != std::string::npos) continue;  // the grid
      word.erase(std::remove(word.begin(), word.end(), ','), word.end());  // "1,282"
      numbers.push_back(word == "-" ? -1 : std::stoll(word));
    }
    return numbers;
  }
  return {};
}
