// Starting the external fetchers and waiting for them: the only place that
// forks, execs and waits. An argument vector, never a shell; the working directory is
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

// Runs the programs argvs[i] at once, each as runProgramIn would, in
// directories[i] (or all in directories[0] when one directory is given), and
// waits until every one has ended. SIGINT and SIGQUIT are ignored while they
// run; SIGTERM or SIGHUP received meanwhile is passed on to all of them as
// SIGTERM, and is the terminationRequest of every outcome. The hook ticks
// while at least one runs. One that cannot be started gives started = false
// in its own outcome; the others run all the same. Any other number of
// directories starts nothing (every outcome EINVAL). errorFds[i] >= 0, where
// given, takes the standard error of program i. Returns the outcomes in the
// order of argvs.
std::vector<ProgramOutcome> runProgramsIn(const std::vector<std::vector<std::string>>& argvs,
                                          const std::vector<std::string>& directories,
                                          const std::vector<std::string>& extraEnv,
                                          const WaitHook& hook = WaitHook(),
                                          const std::vector<int>& errorFds = {});

// The arguments the fetcher gets: -nc -nv -o log.txt -i list.lst.
std::vector<std::string> fetcherArguments();

// The arguments of the fetcher of share `share` (from 0, see fetch_shares.h):
// -nc -nv -o log-K.txt -i list-K.lst, K = share + 1.
std::vector<std::string> fetcherArguments(int share);

// Runs wget with fetcherArguments() in `directory`, LC_ALL=C added to its
// environment so that its log has one known form; its standard error goes to
// errorFd when that is >= 0.
ProgramOutcome runFetcher(const std::string& directory, const WaitHook& hook = WaitHook(),
                          int errorFd = -1);

// Runs the fetchers of shares 0 to shares - 1 at once in `directory`, each
// with fetcherArguments(share) and LC_ALL=C, as runProgramsIn does; the
// standard error of share k goes to errorFds[k] where that is given and >= 0.
std::vector<ProgramOutcome> runFetchers(const std::string& directory, int shares,
                                        const WaitHook& hook = WaitHook(),
                                        const std::vector<int>& errorFds = {});

#endif  // DOWNLOAD_FETCHER_H_
