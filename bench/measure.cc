// Runs one program and reports what it cost, for the benchmark driver.
//
//   bench_measure RESULT_FILE PROGRAM [ARG...]
//
// Starts PROGRAM (looked up on PATH) with the arguments, waits for it with
// wait4 and writes one line to RESULT_FILE: wall nanoseconds, user and system
// microseconds, peak resident set in KiB, and the exit status (or 128 plus the
// signal). The peak counts PROGRAM and the children it waited for. Being a
// small process itself, the wrapper keeps the peak free of the memory of
// whoever started it (a child's peak includes what it had before exec).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_measure RESULT_FILE PROGRAM [ARG...]\n");
    return 2;
  }
  std::FILE* result = std::fopen(argv[1], "w");
  if (!result) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  long long wallNs = (static_cast<long long>(end.tv_sec) - start.tv_sec) * 1000000000LL +
                     (end.tv_nsec - start.tv_nsec);
  long long userUs = static_cast<long long>(usage.ru_utime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec;
  long long systemUs = static_cast<long long>(usage.ru_stime.tv_sec) * 1000000LL + usage.ru_stime.tv_usec;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(result, "%lld %lld %lld %ld %d\n", wallNs, userUs, systemUs, usage.ru_maxrss, code);
  if (std::fclose(result) != 0) return 2;
  return 0;
}
