#include "download/fetcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>

#include "util/test_util.h"

TEST(Fetcher, ArgumentsAreFixed) {
  EXPECT_EQ((std::vector<std::string>{"-nc", "-nv", "-o", "log.txt", "-i", "list.lst"}),
            fetcherArguments());
}

// The child gets the argument vector verbatim (no shell in between), runs in
// the directory given while ours stays, and sees the extra environment.
TEST(Fetcher, RunsInDirectoryWithArgumentsAndEnvironment) {
  ScratchDir dir;
  makeDirectories(dir / "a b;$(x)");
  std::vector<char> before(4096);
  ASSERT_NE(nullptr, getcwd(before.data(), before.size()));
  ProgramOutcome outcome =
      runProgramIn({"sh", "-c", "pwd > out; printf '%s|' \"$@\" \"$LC_ALL\" >> out; exit 3", "sh",
                    "a b", "$(x)", ";", "*"},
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
    ProgramOutcome outcome = runProgramIn(c.argv, c.directory, {});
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
  ProgramOutcome outcome = runFetcher("work");
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(0, chdir(cwd.data()));
  EXPECT_TRUE(outcome.started) << outcome.reason;
  EXPECT_EQ(dir / "work\n", readFileBytes(dir / "work/seen"));
}

// While waiting, SIGINT and SIGQUIT reach the child but not us; afterwards
// our dispositions are back.
TEST(Fetcher, InterruptsAreIgnoredWhileWaiting) {
  ScratchDir dir;
  ProgramOutcome outcome =
      runProgramIn({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; kill -INT $$"}, dir.path(), {});
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(SIGINT, outcome.signal);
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
  ProgramOutcome outcome = runProgramIn(
      {"sh", "-c", "while [ ! -e go ]; do sleep 0.01; done; exit 4"}, dir.path(), {}, hook);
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
  ProgramOutcome outcome = runProgramIn({"sh", "-c", "exit 5"}, dir.path(), {});
  struct sigaction after;
  sigaction(SIGCHLD, &saved, &after);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(5, outcome.exitStatus);
  EXPECT_TRUE(after.sa_handler == SIG_IGN);
}
