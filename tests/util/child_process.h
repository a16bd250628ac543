// A program started in the background for tests that act on it while it runs:
// signal its process group, wait for a file to appear, then collect its
// output and status. runProgram (test_util.h) is the foreground form.
#ifndef TESTS_UTIL_CHILD_PROCESS_H_
#define TESTS_UTIL_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "util/test_util.h"

class ChildProcess {
 public:
  // Starts argv[0] (looked up on the child's PATH when it holds no "/") in
  // its own process group, with RunOptions' cwd, env, path and fileSizeLimit;
  // options.input is written to its standard input, which is then closed
  // unless keepStdinOpen (the child then sees its end when stop() or the
  // destructor runs, or when the test process dies). Standard output and
  // standard error go to files. Aborts the test when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const RunOptions& options = {},
               bool keepStdinOpen = false);
  // Kills the process group (SIGKILL) if the child still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the signal to the child's whole process group (as a terminal does).
  void signalGroup(int signal);
  // Waits until the child has ended (killing its group after timeoutSeconds,
  // which fails the test) and returns its status with everything it wrote.
  RunResult wait(int timeoutSeconds = 300);
  // Standard output written so far.
  std::string outputSoFar() const;
  bool running();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::string outPath_;
  std::string errPath_;
  bool reaped_ = false;
  RunResult result_;
};

// Polls every 10 ms until condition() holds; false after timeoutSeconds.
bool waitUntil(const std::function<bool()>& condition, int timeoutSeconds = 60);

// The path with every link resolved; the path itself when it cannot be.
std::string realPath(const std::string& path);

// The numbers of the running wget processes whose working directory is
// `directory`, read from /proc.
std::vector<pid_t> fetchersIn(const std::string& directory);

#endif  // TESTS_UTIL_CHILD_PROCESS_H_
