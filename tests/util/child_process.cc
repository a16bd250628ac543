/*
 * Runs a program as a background child whose output goes to two temporary files, so that a test
 * can read it before the child ends. The constructor builds arguments and environment, forks and
 * execs. running() collects the exit status into result_ and sets reaped_, which wait(),
 * signalGroup() and the destructor rely on. The free functions poll a condition and find wget
 * processes through /proc.
 */
#include "util/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>

extern char** environ;

namespace {

// mkstemp writes the final name over the X's, hence the writable, null-terminated copy. The file
// stays behind empty, so the child can open it without O_CREAT.
std::string tempFile(const char* stem) {
  std::string pattern = std::string(TESSERA_TEST_TMP) + "/" + stem + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkstemp(buffer.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed: " << strerror(errno);
    abort();
  }
  close(fd);
  return buffer.data();
}

// execve does no PATH lookup, so it is done here. An empty entry, as in "/a::/b", means the
// current directory.
std::string resolve(const std::string& program, const std::string& searchPath) {
  if (program.find('/') != std::string::npos) return program;
  std::stringstream dirs(searchPath);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

void pause10ms() {
  struct timespec pause = {0, 10000000};
  nanosleep(&pause, nullptr);
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!condition()) {
    // The condition is tested before the clock, so it runs at least once even with a timeout of 0.
    if (std::chrono::steady_clock::now() > deadline) return false;
    pause10ms();
  }
  return true;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const RunOptions& options,
                           bool keepStdinOpen) {
  outPath_ = tempFile("child-out");
  errPath_ = tempFile("child-err");
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
  std::vector<std::string> extra = options.env;
  // Added last, so options.path wins over a PATH given in options.env.
  if (!options.path.empty()) extra.push_back("PATH=" + options.path);
  for (const std::string& setting : extra) {
    // The key keeps its "=": "PATH=/x" gives "PATH=", which removes the inherited PATH but not a
    // variable such as PATH_INFO.
    std::string key = setting.substr(0, setting.find('=') + 1);
    env.erase(
        std::remove_if(env.begin(), env.end(),
                       [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; }),
        env.end());
    env.push_back(setting);
  }
  std::string searchPath =
      options.path.empty() ? (getenv("PATH") ? getenv("PATH") : "") : options.path;
  std::string program = resolve(argv.at(0), searchPath);
  std::vector<std::string> args = argv;
  // These point into args and env, which must not change until execve.
  std::vector<char*> argPointers, envPointers;
  for (std::string& a : args) argPointers.push_back(&a[0]);
  argPointers.push_back(nullptr);
  for (std::string& e : env) envPointers.push_back(&e[0]);
  envPointers.push_back(nullptr);

  int inPipe[2];
  if (pipe(inPipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    abort();
  }
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    abort();
  }
  if (pid_ == 0) {
    setpgid(0, 0);
    int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    dup2(inPipe[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(inPipe[0]);
    // With its own copy of the write end open, the child would never see the end of its input.
    close(inPipe[1]);
    close(out);
    close(err);
    // Status 126 tells a failed chdir from a failed exec, 127. _exit leaves the exit handlers and
    // stdio buffers copied from the test process alone.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Ignored signals stay ignored across execve, including the SIGPIPE this constructor ignores
    // when it writes input.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);  // as a user's shell leaves it
    execve(program.c_str(), argPointers.data(), envPointers.data());
    _exit(127);
  }
  setpgid(pid_, pid_);  // also here, so that signalGroup works at once
  close(inPipe[0]);
  if (!options.input.empty()) {
    // A child that ends without reading would otherwise kill the test process through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  if (keepStdinOpen) {
    stdinFd_ = inPipe[1];
    // Without this a program started later would inherit the write end and keep this child's input
    // open.
    fcntl(stdinFd_, F_SETFD, FD_CLOEXEC);
  } else {
    close(inPipe[1]);
  }
}

ChildProcess::~ChildProcess() {
  if (stdinFd_ >= 0) close(stdinFd_);
  if (!reaped_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void ChildProcess::signalGroup(int signal) {
  // Once the child is reaped, its number may be reused, so nothing is sent.
  if (!reaped_) kill(-pid_, signal);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return false;
}

RunResult ChildProcess::wait(int timeoutSeconds) {
  // Closed first, since a child that reads to the end of its input would otherwise never finish.
  // The -1 keeps the destructor from closing it twice.
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  if (!waitUntil([this] { return !running(); }, timeoutSeconds)) {
    ADD_FAILURE() << "child " << pid_ << " timed out after " << timeoutSeconds << " s";
    kill(-pid_, SIGKILL);
    while (running()) pause10ms();
  }
  result_.out = readFileBytes(outPath_);
  result_.err = readFileBytes(errPath_);
  return result_;
}

std::string ChildProcess::outputSoFar() const { return readFileBytes(outPath_); }

namespace {

// The working directory of a process, or "" when it cannot be read (it has
// ended, or is a zombie).
std::string workingDirectoryOf(const std::string& pid) {
  std::vector<char> target(4096);
  ssize_t got = readlink(("/proc/" + pid + "/cwd").c_str(), target.data(), target.size());
  // readlink reports a cut-off path only by filling the buffer, so a full buffer counts as
  // unreadable.
  if (got <= 0 || static_cast<size_t>(got) >= target.size()) return "";
  return std::string(target.data(), static_cast<size_t>(got));
}

}  // namespace

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : path;
}

std::vector<pid_t> fetchersIn(const std::string& directory) {
  // The cwd links in /proc hold resolved paths, so a directory reached through a symbolic link
  // would never match unresolved.
  const std::string WANTED = realPath(directory);
  std::vector<pid_t> found;
  for (const std::string& name : listDirectory("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFileBytes("/proc/" + name + "/comm") != "wget\n") continue;
    if (workingDirectoryOf(name) == WANTED) found.push_back(std::stoi(name));
  }
  return found;
}
