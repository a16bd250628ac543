#include "download/fetcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include "util/test_util.h"

namespace {

// One program, as a set of one.
ProgramOutcome runOne(const std::vector<std::string>& argv, const std::string& directory,
                      const std::vector<std::string>& extraEnv, const WaitHook& hook = WaitHook()) {
  ProgramSet set(extraEnv);
  set.start(argv, directory);
  std::vector<ProgramOutcome> outcomes = set.wait(hook);
  return outcomes.size() == 1 ? outcomes[0] : ProgramOutcome();
}

// The programs argvs[i], each in directories[i], or all in directories[0]
// when one is given.
std::vector<ProgramOutcome> runAll(const std::vector<std::vector<std::string>>& argvs,
                                   const std::vector<std::string>& directories,
                                   const std::vector<std::string>& extraEnv,
                                   const WaitHook& hook = WaitHook()) {
  ProgramSet set(extraEnv);
  for (size_t i = 0; i < argvs.size(); ++i)
    set.start(argvs[i], directories[directories.size() == 1 ? 0 : i]);
  return set.wait(hook);
}

}  // namespace

// A lone fetcher's arguments, and those of shares of several.
TEST(Fetcher, Arguments) {
  const struct {
    int share;
    int fetchers;
    std::vector<std::string> arguments;
  } CASES[] = {
      {0, 1, {"-nc", "-nv", "-o", "log.txt", "-i", "list.lst"}},
      {0, 2, {"-nc", "-nv", "-o", "log-1.txt", "-i", "list-1.lst"}},
      {7, 8, {"-nc", "-nv", "-o", "log-8.txt", "-i", "list-8.lst"}},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(c.arguments, fetcherArguments(fetcherFilesOf(c.share, c.fetchers)))
        << c.share << " of " << c.fetchers;
  }
}

// The job's policy as wget options after the fixed arguments, in one order;
// a policy with no key set adds nothing.
TEST(Fetcher, PolicyOptions) {
  const FetcherFiles FILES = fetcherFilesOf(1, 4);
  const std::vector<std::string> FIXED = {"-nc", "-nv", "-o", "log-2.txt", "-i", "list-2.lst"};
  FetchPolicy none;
  EXPECT_EQ(FIXED, fetcherArguments(FILES, fetcherOptions(none, 4)));

  FetchPolicy all;
  all.haveUserAgent = true;
  all.userAgent = "--output-document=x tessera";  // one argument: never an option of its own
  all.requestsPerSecondMicro = 3000000;
  all.tries = 3;
  all.retryOn = {429, 503};
  FetcherOptions options = fetcherOptions(all, 4);
  options.quotaBytes = 2500;
  std::vector<std::string> expected = FIXED;
  for (const char* argument :
       {"-U", "--output-document=x tessera", "--wait=1.333333", "--random-wait", "--tries=3",
        "--retry-on-http-error=429,503", "--waitretry=10", "-Q", "2500"}) {
    expected.push_back(argument);
  }
  EXPECT_EQ(expected, fetcherArguments(FILES, options));

  // clang-format off
  const struct {
    const char* label;
    int64_t micro;
    int tries;
    std::vector<int> retryOn;
    std::vector<std::string> added;
  } CASES[] = {
      {"rate alone", 500000, 0, {}, {"--wait=8", "--random-wait"}},
      {"tries alone", 0, 5, {}, {"--tries=5", "--waitretry=10"}},
      {"retry_on alone", 0, 0, {503}, {"--retry-on-http-error=503", "--waitretry=10"}},
      {"a wait longer than 10 s sets the retries' pause", 300000, 2, {},
       {"--wait=13.333333", "--random-wait", "--tries=2", "--waitretry=14"}},
  };
  // clang-format on
  for (const auto& c : CASES) {
    FetchPolicy policy;
    policy.requestsPerSecondMicro = c.micro;
    policy.tries = c.tries;
    policy.retryOn = c.retryOn;
    std::vector<std::string> arguments = FIXED;
    arguments.insert(arguments.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(arguments, fetcherArguments(FILES, fetcherOptions(policy, 4))) << c.label;
  }
}

// The child gets the argument vector verbatim (no shell in between), runs in
// the directory given while ours stays, and sees the extra environment.
TEST(Fetcher, RunsInDirectoryWithArgumentsAndEnvironment) {
  ScratchDir dir;
  makeDirectories(dir / "a b;$(x)");
  std::vector<char> before(4096);
  ASSERT_NE(nullptr, getcwd(before.data(), before.size()));
  ProgramOutcome outcome =
      runOne({"sh", "-c", "pwd > out; printf '%s|' \"$@\" \"$LC_ALL\" >> out; exit 3", "sh", "a b",
              "$(x)", ";", "*"},
             dir / "a b;$(x)", {"LC_ALL=C"});
  EXPECT_TRUE(outcome.started) << outcome.reason;
  EXPECT_EQ(3, outcome.exitStatus);
  EXPECT_EQ(0, outcome.signal);
  EXPECT_EQ(dir / "a b;$(x)" + "\n" + "a b|$(x)|;|*|C|", readFileBytes(dir / "a b;$(x)/out"));
  std::vector<char> after(4096);
  ASSERT_NE(nullptr, getcwd(after.data(), after.size()));
  EXPECT_STREQ(before.data(), after.data());
}

TEST(Fetcher, ProgramsThatCannotStart) {
  ScratchDir dir;
  writeFileBytes(dir / "bin/plain", "#!/bin/sh\n");
  chmod((dir / "bin/plain").c_str(), 0644);
  const struct {
    const char* label;
    std::vector<std::string> argv;
    std::string directory;
    const char* reason;
  } CASES[] = {
      {"not on PATH", {"tessera-no-such-program"}, dir.path(), "No such file or directory"},
      {"missing path", {dir / "bin/none"}, dir.path(), "No such file or directory"},
      {"not executable", {dir / "bin/plain"}, dir.path(), "Permission denied"},
      {"directory missing", {"true"}, dir / "none", "No such file or directory"},
      {"directory is a file", {"true"}, dir / "bin/plain", "Not a directory"},
  };
  for (const auto& c : CASES) {
    ProgramOutcome outcome = runOne(c.argv, c.directory, {});
    EXPECT_FALSE(outcome.started) << c.label;
    EXPECT_EQ(c.reason, outcome.reason) << c.label;
  }
}

TEST(Fetcher, RelativePathEntriesAreResolvedBeforeTheDirectoryChanges) {
  ScratchDir dir;
  writeFileBytes(dir / "bin/wget", "#!/bin/sh\npwd > seen\n");
  chmod((dir / "bin/wget").c_str(), 0755);
  makeDirectories(dir / "work");
  std::vector<char> cwd(4096);
  ASSERT_NE(nullptr, getcwd(cwd.data(), cwd.size()));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  const char* oldPath = getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", "bin", 1);
  std::vector<ProgramOutcome> outcomes = runFetchers("work", {fetcherFilesOf(0, 1)});
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(0, chdir(cwd.data()));
  ASSERT_EQ(1u, outcomes.size());
  EXPECT_TRUE(outcomes[0].started) << outcomes[0].reason;
  EXPECT_EQ(dir / "work\n", readFileBytes(dir / "work/seen"));
}

// While waiting, SIGQUIT does not reach us, and a SIGINT sent to us alone
// asks the child to end with SIGTERM; afterwards our dispositions are back.
TEST(Fetcher, InterruptsAreIgnoredWhileWaiting) {
  ScratchDir dir;
  ProgramOutcome outcome = runOne(
      {"sh", "-c", "kill -QUIT $PPID; kill -INT $PPID; exec sleep 10"}, dir.path(), {});
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(SIGTERM, outcome.signal);
  struct sigaction current;
  sigaction(SIGINT, nullptr, &current);
  EXPECT_TRUE(current.sa_handler == SIG_DFL);
  sigaction(SIGQUIT, nullptr, &current);
  EXPECT_TRUE(current.sa_handler == SIG_DFL);
}

TEST(Fetcher, HookTicksWhileTheChildRuns) {
  ScratchDir dir;
  int ticks = 0;
  WaitHook hook;
  hook.intervalMs = 5;
  // The child ends only after a tick has created "go".
  hook.tick = [&] {
    ++ticks;
    writeFileBytes(dir / "go", "");
  };
  ProgramOutcome outcome =
      runOne({"sh", "-c", "while [ ! -e go ]; do sleep 0.01; done; exit 4"}, dir.path(), {}, hook);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(4, outcome.exitStatus);
  EXPECT_LE(1, ticks);
}

TEST(Fetcher, StatusSeenEvenWhenChildSignalsAreIgnored) {
  ScratchDir dir;
  struct sigaction ignore, saved;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);
  ProgramOutcome outcome = runOne({"sh", "-c", "exit 5"}, dir.path(), {});
  struct sigaction after;
  sigaction(SIGCHLD, &saved, &after);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(5, outcome.exitStatus);
  EXPECT_TRUE(after.sa_handler == SIG_IGN);
}

// Each program goes on only once all have written their mark, so they can
// only end when they run at the same time (a stuck run gives up after 20 s
// with status 99 rather than hang).
const char* const WAIT_FOR_ALL =
    "touch mark-$1; n=0; "
    "while [ $(ls mark-* | wc -l) -lt $2 ]; do "
    "  n=$((n+1)); [ $n -gt 2000 ] && exit 99; sleep 0.01; "
    "done; exit $1";

TEST(Fetcher, ProgramsRunAtOnce) {
  ScratchDir dir;
  std::vector<std::vector<std::string>> argvs;
  for (int k = 1; k <= 4; ++k) {
    argvs.push_back({"sh", "-c", WAIT_FOR_ALL, "sh", std::to_string(k), "4"});
  }
  std::vector<ProgramOutcome> outcomes = runAll(argvs, {dir.path()}, {});
  ASSERT_EQ(4u, outcomes.size());
  for (int k = 1; k <= 4; ++k) {
    EXPECT_TRUE(outcomes[k - 1].started) << k;
    EXPECT_EQ(k, outcomes[k - 1].exitStatus) << k;
    EXPECT_EQ(0, outcomes[k - 1].signal) << k;
    EXPECT_EQ(0, outcomes[k - 1].terminationRequest) << k;
  }
}

// The hook ticks while they run; each program runs in its own directory.
TEST(Fetcher, ProgramsInTheirOwnDirectoriesWithAHook) {
  ScratchDir dir;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::string> directories;
  for (int k = 1; k <= 3; ++k) {
    makeDirectories(dir / std::to_string(k));
    directories.push_back(dir / std::to_string(k));
    argvs.push_back({"sh", "-c", "while [ ! -e ../go ]; do sleep 0.01; done; pwd > out"});
  }
  int ticks = 0;
  WaitHook hook;
  hook.intervalMs = 5;
  hook.tick = [&] {
    ++ticks;
    writeFileBytes(dir / "go", "");
  };
  std::vector<ProgramOutcome> outcomes = runAll(argvs, directories, {"X=1"}, hook);
  ASSERT_EQ(3u, outcomes.size());
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(0, outcomes[k - 1].exitStatus) << k;
    EXPECT_EQ(dir / std::to_string(k) + "\n", readFileBytes(dir / std::to_string(k) + "/out"));
  }
  EXPECT_LE(1, ticks);
}

// Each program has its own outcome; one that cannot start keeps none of the
// others from running.
TEST(Fetcher, OutcomesPerProgram) {
  ScratchDir dir;
  makeDirectories(dir / "here");
  std::vector<ProgramOutcome> outcomes = runAll(
      {{"sh", "-c", "exit 3"},
       {"sh", "-c", "kill -USR1 $$"},
       {"no-such-program-anywhere"},
       {"sh", "-c", "exit 0"},
       {},
       {"sh", "-c", "touch ran"}},
      {dir / "here", dir / "here", dir / "here", dir / "missing", dir / "here", dir / "here"}, {});
  ASSERT_EQ(6u, outcomes.size());
  EXPECT_TRUE(outcomes[0].started);
  EXPECT_EQ(3, outcomes[0].exitStatus);
  EXPECT_TRUE(outcomes[1].started);
  EXPECT_EQ(SIGUSR1, outcomes[1].signal);
  EXPECT_EQ(-1, outcomes[1].exitStatus);
  EXPECT_FALSE(outcomes[2].started);
  EXPECT_EQ(std::strerror(ENOENT), outcomes[2].reason);
  EXPECT_FALSE(outcomes[3].started);
  EXPECT_EQ(std::strerror(ENOENT), outcomes[3].reason);
  EXPECT_FALSE(outcomes[4].started);
  EXPECT_EQ(std::strerror(EINVAL), outcomes[4].reason);
  EXPECT_TRUE(outcomes[5].started);
  EXPECT_EQ(0, outcomes[5].exitStatus);
  EXPECT_TRUE(fileExists(dir / "here/ran"));

  // A set of none waits for nothing.
  EXPECT_TRUE(ProgramSet({}).wait().empty());
}

// A SIGTERM this process gets while they run reaches every one of them; the
// run's own disposition is back afterwards.
TEST(Fetcher, TerminationReachesEveryProgram) {
  ScratchDir dir;
  std::vector<std::vector<std::string>> argvs;
  for (int k = 1; k <= 3; ++k) {
    std::string script =
        "trap 'echo TERM > got-$1; exit 7' TERM; touch mark-$1; "
        "if [ $1 = 1 ]; then "
        "  while [ $(ls mark-* | wc -l) -lt 3 ]; do sleep 0.01; done; kill -TERM $PPID; "
        "fi; n=0; while [ $n -lt 2000 ]; do n=$((n+1)); sleep 0.01; done; exit 99";
    argvs.push_back({"sh", "-c", script, "sh", std::to_string(k)});
  }
  struct sigaction before;
  sigaction(SIGTERM, nullptr, &before);
  std::vector<ProgramOutcome> outcomes = runAll(argvs, {dir.path()}, {});
  ASSERT_EQ(3u, outcomes.size());
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(outcomes[k - 1].started) << k;
    EXPECT_EQ(7, outcomes[k - 1].exitStatus) << k;
    EXPECT_EQ(SIGTERM, outcomes[k - 1].terminationRequest) << k;
    EXPECT_EQ("TERM\n", readFileBytes(dir / ("got-" + std::to_string(k)))) << k;
  }
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_TRUE(after.sa_handler == before.sa_handler);
}

// A set left without a wait still waits for its children as it goes, so
// that none runs on unseen; another set may start afterwards.
TEST(Fetcher, SetWaitsForItsChildrenWhenItGoes) {
  ScratchDir dir;
  {
    ProgramSet set({});
    set.start({"sh", "-c", "sleep 0.2; touch done"}, dir.path());
  }
  EXPECT_TRUE(fileExists(dir / "done"));
  ProgramSet set({});
  set.start({"sh", "-c", "exit 1"}, dir.path());
  ASSERT_EQ(1u, set.wait().size());
  set.start({"sh", "-c", "exit 2"}, dir.path());
  std::vector<ProgramOutcome> second = set.wait();
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(2, second[0].exitStatus);
}
