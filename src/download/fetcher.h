// Starting the external fetchers and waiting for them: the only place that
// forks, execs and waits. An argument vector, never a shell; the working directory is
// changed in the child only.
#ifndef DOWNLOAD_FETCHER_H_
#define DOWNLOAD_FETCHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/fetch_shares.h"
#include "job/fetch_policy.h"

// Something to do now and then while the program runs (a progress display,
// say). Without a tick the wait is one blocking waitpid.
struct WaitHook {
  std::function<void()> tick;  // called about every intervalMs while the child runs
  int intervalMs = 250;
  // When >= 0, the tick also comes as soon as this descriptor is readable
  // (the tick is to drain it).
  int wakeFd = -1;
  // When > 0, the descriptor wakes the wait at most once in this many
  // milliseconds; a program's end still wakes it at once.
  int wakeSpacingMs = 0;
  // Asked after every tick: true ends each program still running with
  // SIGTERM, once, as a termination request passed on would.
  std::function<bool()> stop;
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

// Programs started one at a time and waited for together, each a child of
// its own in a working directory of its own; one program is a set of one.
// From the first start until the wait is over, SIGINT and SIGQUIT are
// ignored by this process, as system() does (the children get the
// dispositions this process had), and SIGTERM or SIGHUP received is passed
// on to every child as SIGTERM.
class ProgramSet {
 public:
  // Each child's environment is ours plus each NAME=VALUE of extraEnv
  // (replacing an entry of the same name).
  explicit ProgramSet(const std::vector<std::string>& extraEnv);
  // Waits for the children not yet waited for.
  ~ProgramSet();
  ProgramSet(const ProgramSet&) = delete;
  ProgramSet& operator=(const ProgramSet&) = delete;

  // Starts argv[0] (looked up on PATH) with the arguments argv[1..] in
  // `directory`; with errorFd >= 0 its standard error goes to that
  // descriptor. Its outcome is the next one of wait(); a program that cannot
  // be started (not found, not executable, directory not enterable, no argv)
  // gives started = false there, and keeps none of the others from running.
  void start(const std::vector<std::string>& argv, const std::string& directory, int errorFd = -1);
  // Waits until every program started has ended; the hook ticks while at
  // least one runs. A termination request received meanwhile is the
  // terminationRequest of every outcome. Returns the outcomes in the order
  // of start(), and forgets them.
  std::vector<ProgramOutcome> wait(const WaitHook& hook = WaitHook());

 private:
  struct Child;
  class Signals;
  std::vector<std::string> env_;
  std::vector<Child> children_;
  std::vector<ProgramOutcome> outcomes_;
  std::unique_ptr<Signals> signals_;  // from the first fork to the end of the wait
};

// What a job adds to every fetcher's command line; a field left as it is
// adds nothing.
struct FetcherOptions {
  bool haveUserAgent = false;
  std::string userAgent;       // -U AGENT
  std::string waitSeconds;     // --wait=SECONDS --random-wait; "" none
  int tries = 0;               // --tries=N; 0 none
  std::vector<int> retryOn;    // --retry-on-http-error=S,S
  int waitRetrySeconds = 0;    // --waitretry=SECONDS; 0 none
  int64_t quotaBytes = 0;      // -Q BYTES; 0 none
};

// The options of a job's policy for each of `fetchers` fetchers: the wait
// that makes the job's rate, the retries (with --waitretry the longer of 10
// seconds and the wait) and the user agent. The quota is left to the caller.
FetcherOptions fetcherOptions(const FetchPolicy& policy, int fetchers);

// The arguments of the fetcher that reads files.listName and logs to
// files.logName: -nc -nv -o LOG -i LIST, then the options given, in the
// order of FetcherOptions.
std::vector<std::string> fetcherArguments(const FetcherFiles& files,
                                          const FetcherOptions& options = FetcherOptions());

// Runs one wget per entry of `fetchers`, all at once in `directory`, each
// with fetcherArguments() of its files and LC_ALL=C added to its
// environment, so that its log has one known form; the standard error of
// fetcher i goes to errorFds[i] where that is given and >= 0, and every one
// gets the options given. Returns the
// outcomes in the order of `fetchers`.
std::vector<ProgramOutcome> runFetchers(const std::string& directory,
                                        const std::vector<FetcherFiles>& fetchers,
                                        const WaitHook& hook = WaitHook(),
                                        const std::vector<int>& errorFds = {},
                                        const FetcherOptions& options = FetcherOptions());

#endif  // DOWNLOAD_FETCHER_H_
