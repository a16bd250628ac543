// Starting the external fetcher and waiting for it: the only place that forks,
// execs and waits. An argument vector, never a shell; the working directory is
// changed in the child only.
#ifndef DOWNLOAD_FETCHER_H_
#define DOWNLOAD_FETCHER_H_

#include <functional>
#include <string>
#include <vector>

// Something to do now and then while the program runs (a progress display,
// say). Without a tick the wait is one blocking waitpid.
struct WaitHook {
  std::function<void()> tick;  // called about every intervalMs while the child runs
  int intervalMs = 250;
};

// How a started program ended.
struct ProgramOutcome {
  bool started = false;  // false: it could not be run at all (see reason)
  std::string reason;    // the system's reason when !started
  int exitStatus = -1;   // its exit status when it exited
  int signal = 0;        // the signal that ended it, or 0
  // SIGTERM or SIGHUP when this process got one while the program was started
  // or ran (and asked the program to end with SIGTERM when it ran), or 0.
  int terminationRequest = 0;
};

// Looks up `name` on PATH the way execvp does (unset PATH: the system's
// default path). Returns false with the system's reason when no executable
// file is found. A name holding "/" is taken as it is. Relative results are
// made absolute, since the child runs in another directory.
bool findProgram(const std::string& name, std::string* path, std::string* reason);

// Runs argv[0] (looked up on PATH) with the arguments argv[1..] in `directory`,
// its environment being ours plus each NAME=VALUE of extraEnv (replacing an
// entry of the same name), and waits until it has ended. SIGINT and SIGQUIT
// are ignored by this process while it waits, as system() does; the child
// gets the dispositions this process had. A program that cannot be started
// (not found, not executable, directory not enterable) gives started = false.
// With errorFd >= 0 the program's standard error goes to that descriptor.
ProgramOutcome runProgramIn(const std::vector<std::string>& argv, const std::string& directory,
                            const std::vector<std::string>& extraEnv,
                            const WaitHook& hook = WaitHook(), int errorFd = -1);

// The arguments the fetcher gets: -nc -nv -o log.txt -i list.lst.
std::vector<std::string> fetcherArguments();

// Runs wget with fetcherArguments() in `directory`, LC_ALL=C added to its
// environment so that its log has one known form; its standard error goes to
// errorFd when that is >= 0.
ProgramOutcome runFetcher(const std::string& directory, const WaitHook& hook = WaitHook(),
                          int errorFd = -1);

#endif  // DOWNLOAD_FETCHER_H_
