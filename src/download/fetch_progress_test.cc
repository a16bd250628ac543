/*
 * Plays the fetcher's part by hand: the tests write a list, a log and tile files in a scratch
 * directory, stamp them with small made-up times and check what FetchProgress counts after
 * update(). Where there is a list, it is stamped 2000 before the FetchProgress is built, because
 * the constructor reads that time once. One object serves a whole test, so the expected counts are
 * running totals.
 */
#include "download/fetch_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "util/test_util.h"

namespace {

// The change time cannot be chosen and becomes the present, so the look-ahead's check of it passes
// here and the modification time alone decides.
void setTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// Writing gives the file the present time, so it is stamped again, just after the list's 2000. The
// log only grows, so FetchProgress reads on from its offset and takes just the added text.
void appendLog(const ScratchDir& dir, const std::string& text) {
  writeFileBytes(dir / "log.txt", readFileBytes(dir / "log.txt") + text);
  setTime(dir / "log.txt", 2001);
}

const char* const LIST =
    "http://h/t/skipped\n"
    "http://h/t/whole\n"
    "http://h/t/refused\n"
    "http://h/t/dropped\n"
    "http://h/t/a%20b\n"
    "http://h/t/fresh\n"
    "http://h/t/stale\n"
    "http://h/t/last\n";

}  // namespace

// A resumed run followed step by step as the log grows.
TEST(FetchProgress, FollowsTheLogDownTheList) {
  ScratchDir dir;
  writeFileBytes(dir / "list.lst", LIST);
  writeFileBytes(dir / "skipped", "bytes");  // stored by an earlier run
  // Older than the list, so the look-ahead of the first update passes over it and tried() stays 0.
  setTime(dir / "skipped", 1000);
  setTime(dir / "list.lst", 2000);
  FetchProgress progress(dir.path(), fetcherFilesOf(0, 1), 8);

  // When a%20b, URL 5 of the list, is logged at last, the position goes from 3 to 5 and takes in
  // the dropped URL 4, while fetched goes only from 1 to 2.
  const struct {
    const char* label;
    const char* logAdded;
    int64_t tried;
    int64_t fetched;
  } STEPS[] = {
      {"no log yet", nullptr, 0, 0},
      {"stored whole; the skipped tile before it counts too",
       "2026-12-22 04:01:16 URL:http://h/t/whole [5/5] -> \"whole\" [1]\n", 2, 1},
      {"refused, twice over, and a drop that names no URL",
       "http://h/t/refused:\n"
       "2026-12-22 04:01:16 ERROR 404: Not Found.\n"
       "http://h/t/refused:\n"
       "2026-12-22 04:01:17 ERROR 404: Not Found.\n"
       "No data received.\n",
       3, 1},
      {"a URL of no list line moves nothing", "http://h/t/elsewhere:\n", 3, 1},
      {"a line not yet ended is not taken",
       "2026-12-22 04:01:18 URL:http://h/t/a%20b [5/5] -> \"a b\" [1]", 3, 1},
      {"once ended it is; the dropped tile before it counts", "\n", 5, 2},
      {"a short transfer names no stored tile",
       "2026-12-22 04:01:19 URL:http://h/t/fresh [2/5] -> \"fresh\" [1]\n", 5, 2},
  };
  for (const auto& step : STEPS) {
    if (step.logAdded) appendLog(dir, step.logAdded);
    progress.update();
    EXPECT_EQ(step.tried, progress.tried()) << step.label;
    EXPECT_EQ(step.fetched, progress.fetched()) << step.label;
  }

  // Tile files of the URLs just ahead: one written during this run counts as
  // reached; one older than the list was skipped or not, nobody can tell.
  writeFileBytes(dir / "fresh", "bytes");
  setTime(dir / "fresh", 2001);
  writeFileBytes(dir / "last", "bytes");
  setTime(dir / "last", 1500);
  progress.update();
  EXPECT_EQ(6, progress.tried());
  // An equal time passes newerOrSame(), so URL 8 counts and brings URL 7 with it, although that
  // one has no file.
  setTime(dir / "last", 2000);  // the same time as the list: written after it
  progress.update();
  EXPECT_EQ(8, progress.tried());
  EXPECT_EQ(2, progress.fetched());

  progress.finish();
  EXPECT_EQ(8, progress.tried());
  EXPECT_EQ(8, progress.total());
}

TEST(FetchProgress, PreviousLogIgnoredAndANewLogWalkedFromTheTop) {
  ScratchDir dir;
  writeFileBytes(dir / "list.lst", LIST);
  setTime(dir / "list.lst", 2000);
  const std::string whole = "2026-12-22 04:01:16 URL:http://h/t/whole [5/5] -> \"whole\" [1]\n";
  const std::string last = "2026-12-22 04:01:16 URL:http://h/t/last [5/5] -> \"last\" [1]\n";
  writeFileBytes(dir / "log.txt", whole + last);
  setTime(dir / "log.txt", 1999);  // the previous run's, not yet rewritten
  FetchProgress progress(dir.path(), fetcherFilesOf(0, 1), 8);
  progress.update();
  EXPECT_EQ(0, progress.tried());
  EXPECT_EQ(0, progress.fetched());

  // Nothing was read while the log was too old, so the offset is still 0 and both lines are taken
  // now.
  setTime(dir / "log.txt", 2001);
  progress.update();
  EXPECT_EQ(8, progress.tried());
  EXPECT_EQ(2, progress.fetched());

  // A size below the offset makes readLog() restart: the counts return to 0 and the list to its
  // top, so that URL 2 can be found again after URL 8.
  writeFileBytes(dir / "log.txt", whole);  // shorter than what was read
  setTime(dir / "log.txt", 2002);
  progress.update();
  EXPECT_EQ(2, progress.tried());
  EXPECT_EQ(1, progress.fetched());
}

TEST(FetchProgress, NoListCountsNothingUntilTheEnd) {
  ScratchDir dir;
  // Without a list the constructor gets no time, and update() returns before it reads a log.
  FetchProgress progress(dir.path(), fetcherFilesOf(0, 1), 3);
  progress.update();
  EXPECT_EQ(0, progress.tried());
  progress.finish();
  EXPECT_EQ(3, progress.tried());
}

// Refusals as the log gives them: 404 and 410 are absent tiles, not
// failures; the tries of one tile count once, as the last one answered.
TEST(FetchProgress, AbsentTilesApartFromTheFailed) {
  ScratchDir dir;
  writeFileBytes(dir / "list.lst", LIST);
  setTime(dir / "list.lst", 2000);
  FetchProgress progress(dir.path(), fetcherFilesOf(0, 1), 8);
  auto refused = [](const char* name, int status) {
    return std::string("http://h/t/") + name + ":\n2026-12-22 04:01:16 ERROR " +
           std::to_string(status) + ": Oops.\n";
  };
  // In the a%20b row the 404 lifts absent from 3 to 4; the 503 for the same URL takes that back to
  // 3 and lifts failed from 1 to 2.
  const struct {
    const char* label;
    std::string logAdded;
    int64_t failed;
    int64_t absent;
  } STEPS[] = {
      {"a 404", refused("skipped", 404), 0, 1},
      {"a 410", refused("whole", 410), 0, 2},
      {"a 500", refused("refused", 500), 1, 2},
      {"its retry answered 404: absent after all", refused("refused", 404), 0, 3},
      {"a 403", refused("dropped", 403), 1, 3},
      {"a 404 retried with a 503", refused("a%20b", 404) + refused("a%20b", 503), 2, 3},
      {"a 404 then stored", refused("fresh", 404) +
                                "2026-12-22 04:01:17 URL:http://h/t/fresh [5/5] -> \"fresh\" [1]\n",
       2, 3},
  };
  for (const auto& step : STEPS) {
    appendLog(dir, step.logAdded);
    progress.update();
    EXPECT_EQ(step.failed, progress.failed()) << step.label;
    EXPECT_EQ(step.absent, progress.absent()) << step.label;
  }
}
