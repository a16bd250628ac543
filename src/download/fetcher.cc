#include "download/fetcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/file_io.h"

extern char** environ;

namespace {

// What the child reports through the status pipe when it cannot run the program.
struct ChildFailure {
  int stage;  // 0: chdir, 1: exec
  int error;
};

bool isExecutableFile(const std::string& path) {
  return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

std::string currentDirectory() {
  std::vector<char> buffer(256);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd = currentDirectory();
  if (cwd.empty()) return path;
  return cwd + "/" + path;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string setting = *entry;
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      size_t equals = extra.find('=');
      if (equals == std::string::npos) continue;  // not a setting; replaces nothing
      if (setting.compare(0, equals + 1, extra, 0, equals + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(setting);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>* strings) {
  std::vector<char*> result;
  for (std::string& s : *strings) result.push_back(&s[0]);
  result.push_back(nullptr);
  return result;
}

// The children that a termination request sent to this process is passed on
// to: forwardCount numbers at forwardTo, set while the requests are blocked.
const pid_t* volatile forwardTo = nullptr;
volatile sig_atomic_t forwardCount = 0;
volatile sig_atomic_t forwarded = 0;

// The requests passed on: SIGTERM (kill PID, a service manager), SIGHUP (the
// terminal closed, the session lost) and SIGINT sent to this process alone
// (kill -INT PID, as scripts do; a terminal's Ctrl-C reaches the fetchers
// itself). The fetcher, logging to its file, would go on after a hang-up, so
// it is asked to end with SIGTERM for all of them.
const int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
const size_t TERMINATION_COUNT = sizeof TERMINATION_SIGNALS / sizeof TERMINATION_SIGNALS[0];

void forwardTermination(int signal) {
  int saved = errno;
  forwarded = signal;
  const pid_t* children = forwardTo;
  for (sig_atomic_t i = 0; i < forwardCount; ++i) kill(children[i], SIGTERM);
  errno = saved;
}

// While the children run, a termination request sent to this process is
// passed on to each of them, so that no fetcher runs on unseen after the run
// has ended. Blocked from before the first fork until every child's number
// is known; the children get the previous dispositions and mask. A signal
// ignored or blocked when the run started stays so, and is not passed on;
// interruptIgnored tells that of SIGINT, which the InterruptShield has
// ignored since.
class TerminationForward {
 public:
  explicit TerminationForward(bool interruptIgnored) {
    forwardCount = 0;
    forwardTo = nullptr;
    forwarded = 0;
    sigset_t block;
    sigemptyset(&block);
    for (int signal : TERMINATION_SIGNALS) sigaddset(&block, signal);
    sigprocmask(SIG_BLOCK, &block, &savedMask_);
    for (size_t i = 0; i < TERMINATION_COUNT; ++i) {
      struct sigaction current;
      sigaction(TERMINATION_SIGNALS[i], nullptr, &current);
      const bool ignored =
          TERMINATION_SIGNALS[i] == SIGINT ? interruptIgnored : current.sa_handler == SIG_IGN;
      wanted_[i] = !ignored && !sigismember(&savedMask_, TERMINATION_SIGNALS[i]);
    }
  }
  ~TerminationForward() { finish(); }
  TerminationForward(const TerminationForward&) = delete;
  TerminationForward& operator=(const TerminationForward&) = delete;

  // In the parent, once the children run: a request held back meanwhile
  // arrives now. The numbers stay in place until finish.
  void start(const std::vector<pid_t>& children) {
    children_ = children;
    forwardTo = children_.data();
    forwardCount = static_cast<sig_atomic_t>(children_.size());
    sigset_t unblock;
    sigemptyset(&unblock);
    for (size_t i = 0; i < TERMINATION_COUNT; ++i) {
      if (!wanted_[i]) continue;
      struct sigaction pass;
      std::memset(&pass, 0, sizeof pass);
      pass.sa_handler = forwardTermination;
      sigemptyset(&pass.sa_mask);
      for (int signal : TERMINATION_SIGNALS) sigaddset(&pass.sa_mask, signal);
      sigaction(TERMINATION_SIGNALS[i], &pass, &saved_[i]);
      installed_[i] = true;
      sigaddset(&unblock, TERMINATION_SIGNALS[i]);
    }
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  }
  // In the child, before exec.
  void restoreMask() { sigprocmask(SIG_SETMASK, &savedMask_, nullptr); }
  // Once the children have ended (and before they are reaped, so that their
  // numbers cannot yet belong to other processes): stops passing requests on
  // and gives the last one received meanwhile, or 0. A request from here on
  // meets the run's own disposition.
  int finish() {
    if (!finished_) {
      finished_ = true;
      forwardCount = 0;
      forwardTo = nullptr;
      for (size_t i = 0; i < TERMINATION_COUNT; ++i) {
        if (installed_[i]) sigaction(TERMINATION_SIGNALS[i], &saved_[i], nullptr);
      }
      received_ = forwarded;
      sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    return received_;
  }

 private:
  std::vector<pid_t> children_;
  sigset_t savedMask_;
  struct sigaction saved_[TERMINATION_COUNT];
  bool wanted_[TERMINATION_COUNT] = {};
  bool installed_[TERMINATION_COUNT] = {};
  bool finished_ = false;
  int received_ = 0;
};

// Waits until the child has ended, without reaping it: 1 when it has ended,
// 0 when it has not yet (noHang), -1 when it cannot be waited for.
int childEnded(pid_t pid, bool noHang) {
  for (;;) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int options = WEXITED | WNOWAIT | (noHang ? WNOHANG : 0);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, options) == 0) {
      return info.si_pid == pid ? 1 : 0;
    }
    if (errno != EINTR) return -1;
  }
}

// Ignores SIGINT and SIGQUIT for the lifetime of the object, keeping the
// previous dispositions for the child and for the restore. SIGCHLD gets its
// default meanwhile: were it ignored, the child would be reaped unseen and
// its status lost.
class InterruptShield {
 public:
  InterruptShield() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &savedInt_);
    sigaction(SIGQUIT, &ignore, &savedQuit_);
    struct sigaction fallback = ignore;
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &fallback, &savedChld_);
  }
  ~InterruptShield() { restore(); }
  // Whether SIGINT was ignored before this object ignored it.
  bool interruptIgnored() const { return savedInt_.sa_handler == SIG_IGN; }
  InterruptShield(const InterruptShield&) = delete;
  InterruptShield& operator=(const InterruptShield&) = delete;
  // Puts back the dispositions saved by the constructor (also in the child).
  void restore() {
    sigaction(SIGINT, &savedInt_, nullptr);
    sigaction(SIGQUIT, &savedQuit_, nullptr);
    sigaction(SIGCHLD, &savedChld_, nullptr);
  }

 private:
  struct sigaction savedInt_;
  struct sigaction savedQuit_;
  struct sigaction savedChld_;
};

}  // namespace

bool findProgram(const std::string& name, std::string* path, std::string* reason) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) {
      *path = absolute(name);
      return true;
    }
    *reason = std::strerror(access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT);
    return false;
  }
  std::string searchPath;
  if (const char* env = std::getenv("PATH")) {
    searchPath = env;
  } else {
    searchPath = "/bin:/usr/bin";
  }
  bool sawUnexecutable = false;
  size_t start = 0;
  while (true) {
    size_t colon = searchPath.find(':', start);
    std::string dir =
        searchPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (isExecutableFile(candidate)) {
      *path = absolute(candidate);
      return true;
    }
    if (isRegularFile(candidate)) sawUnexecutable = true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  *reason = std::strerror(sawUnexecutable ? EACCES : ENOENT);
  return false;
}

// What the set keeps of a child from its start to its wait.
struct ProgramSet::Child {
  pid_t pid = -1;     // -1: not started
  int statusFd = -1;  // the parent's end of the status pipe
  ssize_t got = 0;    // bytes read from the status pipe
  ChildFailure failure = {0, 0};
  bool ended = false;  // seen to have ended, not yet reaped
};

// The dispositions and mask the set holds while its children run.
class ProgramSet::Signals {
 public:
  InterruptShield shield;
  // Declared last: its handlers and mask are restored first.
  TerminationForward termination{shield.interruptIgnored()};
};

ProgramSet::ProgramSet(const std::vector<std::string>& extraEnv)
    : env_(childEnvironment(extraEnv)) {}

ProgramSet::~ProgramSet() {
  if (!children_.empty()) (void)wait();  // no child runs on unseen
}

void ProgramSet::start(const std::vector<std::string>& argv, const std::string& directory,
                       int errorFd) {
  children_.emplace_back();
  outcomes_.emplace_back();
  Child& child = children_.back();
  ProgramOutcome& outcome = outcomes_.back();
  std::string program;
  if (argv.empty()) {
    outcome.reason = std::strerror(EINVAL);
    return;
  }
  if (!findProgram(argv[0], &program, &outcome.reason)) return;
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> args = argv;
  std::vector<char*> argPointers = pointers(&args);
  std::vector<char*> envPointers = pointers(&env_);
  if (!signals_) signals_ = std::make_unique<Signals>();
  int status[2];
  if (pipe(status) != 0) {
    outcome.reason = std::strerror(errno);
    return;
  }
  fcntl(status[0], F_SETFD, FD_CLOEXEC);
  fcntl(status[1], F_SETFD, FD_CLOEXEC);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    outcome.reason = std::strerror(errno);
    close(status[0]);
    close(status[1]);
    return;
  }
  if (pid == 0) {
    signals_->shield.restore();
    signals_->termination.restoreMask();
    signal(SIGXFSZ, SIG_DFL);  // the run ignores it; the fetcher gets the usual default
    if (errorFd >= 0) (void)dup2(errorFd, STDERR_FILENO);  // a failure keeps ours
#if defined(__linux__)
    // The program ends when this process ends, however it ends (SIGKILL
    // included): the kernel sends the signal when the thread that forked
    // ends, and the run has one thread. SIGTERM lets the fetcher end as on
    // kill PID; where the run was started with SIGTERM ignored or blocked,
    // which the program inherits, only SIGKILL would end it.
    struct sigaction term;
    sigset_t mask;
    sigaction(SIGTERM, nullptr, &term);
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    bool termHeld = term.sa_handler == SIG_IGN || sigismember(&mask, SIGTERM) == 1;
    (void)prctl(PR_SET_PDEATHSIG, termHeld ? SIGKILL : SIGTERM);
    if (getppid() != parent) _exit(127);  // this process ended before the request was made
#else
    (void)parent;
#endif
    close(status[0]);
    ChildFailure failure = {0, 0};
    if (chdir(directory.c_str()) != 0) {
      failure = {0, errno};
    } else {
      execve(program.c_str(), argPointers.data(), envPointers.data());
      failure = {1, errno};
    }
    ssize_t ignored = write(status[1], &failure, sizeof failure);  // the parent reads it
    (void)ignored;
    _exit(127);
  }
  close(status[1]);
  child.pid = pid;
  child.statusFd = status[0];
}

std::vector<ProgramOutcome> ProgramSet::wait(const WaitHook& hook) {
  std::vector<Child> children;
  std::vector<ProgramOutcome> outcomes;
  children.swap(children_);
  outcomes.swap(outcomes_);
  std::unique_ptr<Signals> signals = std::move(signals_);
  std::vector<pid_t> started;
  for (const Child& child : children) {
    if (child.pid >= 0) started.push_back(child.pid);
  }
  // Nothing runs: a request held back meanwhile meets the run's own
  // disposition once the mask is restored.
  if (started.empty()) return outcomes;
  signals->termination.start(started);

  bool anyRuns = false;
  for (Child& child : children) {
    if (child.pid < 0) continue;
    do {
      child.got = read(child.statusFd, &child.failure, sizeof child.failure);
    } while (child.got < 0 && errno == EINTR);
    close(child.statusFd);
    if (child.got == 0) anyRuns = true;  // the status pipe stays empty only when exec succeeded
  }

  if (hook.tick && anyRuns) {
    long intervalNs = static_cast<long>(hook.intervalMs > 0 ? hook.intervalMs : 1) * 1000000L;
    struct timespec pause = {intervalNs / 1000000000L, intervalNs % 1000000000L};
    bool stopped = false;
    // Where the system has them, a descriptor for each child that becomes
    // readable when it ends: the wait then notices an end at once, not at
    // the next interval.
    std::vector<int> endFds(children.size(), -1);
#if defined(SYS_pidfd_open)
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i].pid >= 0) {
        endFds[i] = static_cast<int>(syscall(SYS_pidfd_open, children[i].pid, 0));
      }
    }
#endif
    for (;;) {
      bool allEnded = true;
      for (Child& child : children) {
        if (child.pid < 0 || child.ended) continue;
        if (childEnded(child.pid, true) == 0) {
          allEnded = false;
        } else {
          child.ended = true;
        }
      }
      if (allEnded) break;
      hook.tick();
      if (!stopped && hook.stop && hook.stop()) {
        stopped = true;
        // Not yet reaped: each number is still this child's.
        for (const Child& child : children) {
          if (child.pid >= 0 && !child.ended) kill(child.pid, SIGTERM);
        }
      }
      std::vector<struct pollfd> ready;
      for (size_t i = 0; i < children.size(); ++i) {
        if (endFds[i] >= 0 && !children[i].ended) ready.push_back({endFds[i], POLLIN, 0});
      }
      int timeoutMs = hook.intervalMs > 0 ? hook.intervalMs : 1;
      if (hook.wakeFd >= 0 && hook.wakeSpacingMs > 0 && !ready.empty()) {
        // A busy folder writes many times a millisecond: the ends alone
        // for the spacing, then the folder's descriptor again.
        (void)poll(ready.data(), ready.size(), hook.wakeSpacingMs);
        timeoutMs = std::max(1, timeoutMs - hook.wakeSpacingMs);
      }
      if (hook.wakeFd >= 0) ready.push_back({hook.wakeFd, POLLIN, 0});
      if (!ready.empty()) {
        (void)poll(ready.data(), ready.size(), timeoutMs);
      } else {
        nanosleep(&pause, nullptr);
      }
    }
    for (int fd : endFds) {
      if (fd >= 0) close(fd);
    }
  }
  for (Child& child : children) {
    if (child.pid >= 0 && !child.ended) (void)childEnded(child.pid, false);
  }
  const int request = signals->termination.finish();
  for (size_t i = 0; i < children.size(); ++i) {
    Child& child = children[i];
    ProgramOutcome& outcome = outcomes[i];
    outcome.terminationRequest = request;
    if (child.pid < 0) continue;
    int waitStatus = 0;
    pid_t waited;
    do {
      waited = waitpid(child.pid, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);
    if (child.got > 0) {
      outcome.reason = std::strerror(
          child.got == static_cast<ssize_t>(sizeof child.failure) ? child.failure.error : EIO);
      continue;
    }
    outcome.started = true;
    if (waited == child.pid && WIFEXITED(waitStatus)) outcome.exitStatus = WEXITSTATUS(waitStatus);
    if (waited == child.pid && WIFSIGNALED(waitStatus)) outcome.signal = WTERMSIG(waitStatus);
  }
  return outcomes;
}

FetcherOptions fetcherOptions(const FetchPolicy& policy, int fetchers) {
  FetcherOptions options;
  options.haveUserAgent = policy.haveUserAgent;
  options.userAgent = policy.userAgent;
  if (policy.requestsPerSecondMicro > 0) {
    options.waitSeconds = waitSeconds(policy.requestsPerSecondMicro, fetchers);
  }
  options.tries = policy.tries;
  options.retryOn = policy.retryOn;
  if (policy.tries > 0 || !policy.retryOn.empty()) {
    // wget's own default, unless the wait between requests is longer: a
    // retry should not ask sooner than the next request would.
    int waitRetry = 10;
    if (policy.requestsPerSecondMicro > 0) {
      // fetchers / rate seconds, rounded up.
      const int64_t micro = policy.requestsPerSecondMicro;
      const int64_t wait = (int64_t{fetchers} * 1000000 + micro - 1) / micro;
      if (wait > waitRetry) waitRetry = wait > 86400 ? 86400 : static_cast<int>(wait);
    }
    options.waitRetrySeconds = waitRetry;
  }
  return options;
}

std::vector<std::string> fetcherArguments(const FetcherFiles& files,
                                          const FetcherOptions& options) {
  std::vector<std::string> arguments = {"-nc", "-nv", "-o", files.logName, "-i", files.listName};
  // Each value is an argument of its own or follows "=": nothing in it can
  // become an option.
  if (options.haveUserAgent) {
    arguments.push_back("-U");
    arguments.push_back(options.userAgent);
  }
  if (!options.waitSeconds.empty()) {
    arguments.push_back("--wait=" + options.waitSeconds);
    arguments.push_back("--random-wait");
  }
  if (options.tries > 0) arguments.push_back("--tries=" + std::to_string(options.tries));
  if (!options.retryOn.empty()) {
    std::string statuses;
    for (int status : options.retryOn) {
      statuses += (statuses.empty() ? "" : ",") + std::to_string(status);
    }
    arguments.push_back("--retry-on-http-error=" + statuses);
  }
  if (options.waitRetrySeconds > 0) {
    arguments.push_back("--waitretry=" + std::to_string(options.waitRetrySeconds));
  }
  if (options.quotaBytes > 0) {
    arguments.push_back("-Q");
    arguments.push_back(std::to_string(options.quotaBytes));
  }
  return arguments;
}

std::vector<ProgramOutcome> runFetchers(const std::string& directory,
                                        const std::vector<FetcherFiles>& fetchers,
                                        const WaitHook& hook, const std::vector<int>& errorFds,
                                        const FetcherOptions& options) {
  ProgramSet set({"LC_ALL=C"});
  for (size_t i = 0; i < fetchers.size(); ++i) {
    std::vector<std::string> argv = {"wget"};
    const std::vector<std::string> arguments = fetcherArguments(fetchers[i], options);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    set.start(argv, directory, i < errorFds.size() ? errorFds[i] : -1);
  }
  return set.wait(hook);
}
