#include "download/unfinished_tiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/test_util.h"

namespace {

// The list and log of a type fetched by one fetcher.
const std::vector<FetcherFiles> ONE_FETCHER = {fetcherFilesOf(0, 1)};

void setTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

}  // namespace

// A resumed run: a tile skipped as stored (older than the list), tiles stored
// whole, one refused, one cut off part-way and one being written when stopped.
TEST(UnfinishedTiles, RemovesOnlyUnreportedTilesNewerThanTheList) {
  ScratchDir dir;
  writeFileBytes(dir / "list.lst",
                 "http://h/t/skipped\n"
                 "http://h/t/whole\n"
                 "http://h/t/refused\n"
                 "http://h/t/cut\n"
                 "http://h/t/same-time\n"
                 "http://h/t/writing\n"
                 "http://h/t/not-reached\n");
  writeFileBytes(dir / "log.txt",
                 "2026-12-22 04:01:16 URL:http://h/t/whole [5/5] -> \"whole\" [1]\n"
                 "http://h/t/refused:\n"
                 "2026-12-22 04:01:16 ERROR 404: Not Found.\n"
                 "No data received.\n");
  for (const char* name : {"skipped", "whole", "cut", "same-time", "writing"}) {
    writeFileBytes(dir / name, "bytes");
  }
  setTime(dir / "skipped", 1000);
  setTime(dir / "list.lst", 2000);
  setTime(dir / "same-time", 2000);
  setTime(dir / "whole", 2001);
  setTime(dir / "cut", 2001);
  setTime(dir / "writing", 2002);

  std::vector<std::string> removed = removeUnfinishedTiles(dir.path(), ONE_FETCHER);
  EXPECT_EQ((std::vector<std::string>{"cut", "same-time", "writing"}), removed);
  EXPECT_EQ((std::vector<std::string>{"list.lst", "log.txt", "skipped", "whole"}),
            listDirectory(dir.path()));
}

// A zoom listed twice: the fetcher stores and reports each tile once and
// passes over its repeat. Only the tile it was writing when stopped goes.
TEST(UnfinishedTiles, RepeatedZoomKeepsTheTilesReportedOnce) {
  ScratchDir dir;
  writeFileBytes(dir / "list.lst",
                 "http://h1/t/a\nhttp://h2/t/b\nhttp://h3/t/c\n"
                 "http://h4/t/a\nhttp://h1/t/b\nhttp://h2/t/c\n");
  writeFileBytes(dir / "log.txt",
                 "2026-12-22 04:01:16 URL:http://h1/t/a [5/5] -> \"a\" [1]\n"
                 "2026-12-22 04:01:16 URL:http://h2/t/b [5/5] -> \"b\" [1]\n");
  for (const char* name : {"a", "b", "c"}) writeFileBytes(dir / name, "bytes");
  setTime(dir / "list.lst", 2000);
  for (const char* name : {"a", "b", "c"}) setTime(dir / name, 2001);
  EXPECT_EQ(std::vector<std::string>{"c"}, removeUnfinishedTiles(dir.path(), ONE_FETCHER));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "list.lst", "log.txt"}), listDirectory(dir.path()));
}

namespace {

// Small images, complete to their ends as their formats define them.
std::string pngTile() {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "0123456789abcdefg" +
         std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

// Start of image, a thumbnail's segment, a scan header, coded data with a
// stuffed 0xff and a restart marker, end of image.
std::string jpegTile() {
  const std::string thumbnail = std::string("Exif\0\0\xff\xd8\xff\xdb\0\x04" "ab\xff\xd9", 16);
  return "\xff\xd8\xff\xe1" + std::string(1, '\0') + std::string(1, static_cast<char>(2 + 16)) +
         thumbnail + std::string("\xff\xda\0\x08", 4) + "scan.." + "coded\xff" +
         std::string(1, '\0') + "data\xff\xd0more\xff\xd9";
}

std::string webpTile() { return std::string("RIFF\x1c\0\0\0WEBPVP8 ", 16) + std::string(20, '\x22'); }

}  // namespace

// A folder copied without its times: every file is as new as the copy, so a
// tile passed over as stored looks like one just fetched. Images closed as
// their format closes them stay; cut ones and files of no known format go.
TEST(UnfinishedTiles, WholeImagesStayWhateverTheirTimes) {
  const std::string png = pngTile(), jpeg = jpegTile(), webp = webpTile();
  const struct {
    const char* name;
    std::string bytes;
    bool whole;
  } CASES[] = {
      {"png", png, true},
      {"png-cut", png.substr(0, png.size() - 1), false},
      {"png-cut-in-its-close", png.substr(0, png.size() - 8), false},
      {"png-and-a-line-feed", png + "\n", true},
      {"jpeg", jpeg, true},
      {"jpeg-cut", jpeg.substr(0, jpeg.size() - 1), false},
      {"jpeg-cut-after-its-thumbnail", jpeg.substr(0, jpeg.find("\xff\xd9") + 2), false},
      {"jpeg-cut-in-its-coded-data", jpeg.substr(0, jpeg.find("data")), false},
      {"jpeg-padded", jpeg + std::string(16, '\0'), true},
      {"webp", webp, true},
      {"webp-cut", webp.substr(0, webp.size() - 1), false},
      {"webp-and-more", webp + "x", true},
      {"other", "bytes of no image format, whole or not", false},
      {"short", "\xff\xd8\xff\xd9", false},
  };
  ScratchDir dir;
  std::string list;
  for (const auto& c : CASES) list += std::string("http://h/t/") + c.name + "\n";
  writeFileBytes(dir / "list.lst", list);
  writeFileBytes(dir / "log.txt", "FINISHED --2026-12-22 05:29:35--\n");
  setTime(dir / "list.lst", 2000);
  for (const auto& c : CASES) {
    writeFileBytes(dir / c.name, c.bytes);
    setTime(dir / c.name, 2001);
  }
  removeUnfinishedTiles(dir.path(), ONE_FETCHER);
  for (const auto& c : CASES) EXPECT_EQ(c.whole, fileExists(dir / c.name)) << c.name;
}

// A folder copied, restored or touched after a run: a tile cut short may now
// be older than the list, or the log older than the list. Its own bytes
// still tell. They are read only when the times cannot be trusted: the log
// is not of the list, or its time is not that of its last timed line.
TEST(UnfinishedTiles, CutImagesGoWhateverTheirTimesWhenTimesCannotBeTrusted) {
  const std::string png = pngTile(), jpeg = jpegTile(), webp = webpTile();
  const struct {
    const char* name;
    std::string bytes;
    bool cut;
  } TILES[] = {
      {"png", png, false},
      {"png-cut", png.substr(0, 30), true},
      {"jpeg", jpeg, false},
      {"jpeg-cut", jpeg.substr(0, 30), true},
      {"webp-cut", webp.substr(0, 30), true},
      {"signature-cut", png.substr(0, 5), true},
      {"empty: no format to tell", "", false},
      {"other", "bytes of no image format", false},
  };
  // "%T" in a log stands for the local clock time of the log's own time.
  const struct {
    const char* label;
    const char* log;  // nullptr: no log
    long logTime;
    bool trusted;  // the log's time is that of its last timed line
  } LOGS[] = {
      {"no log: nothing says a tile was cut, none is read", nullptr, 0, false},
      {"a log older than the list", "FINISHED --2026-12-22 05:29:35--\n", 1999, false},
      {"a log of the list with a time of its own", "FINISHED --2026-12-22 05:29:35--\n", 2002,
       false},
      {"a log without a timed line", "failed: Connection refused.\n", 2002, false},
      {"an empty log just after the list: nothing was left to fetch", "", 2001, true},
      {"an empty log long after the list", "", 2010, false},
      {"a finished log of its own time",
       "%T URL:http://h/t/x [5/5] -> \"x\" [1]\nFINISHED --%T--\nTotal wall clock time: 1s\n", 2002,
       true},
      {"a log of its own time, the fetcher stopped", "%T URL:http://h/t/x [5/5] -> \"x\" [1]\n",
       2002, true},
  };
  for (const auto& l : LOGS) {
    SCOPED_TRACE(l.label);
    ScratchDir dir;
    std::string list;
    for (const auto& t : TILES) list += std::string("http://h/t/") + t.name + "\n";
    writeFileBytes(dir / "list.lst", list);
    setTime(dir / "list.lst", 2000);
    if (l.log) {
      char clock[32];
      struct tm local;
      const time_t logTime = l.logTime;
      ASSERT_TRUE(strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", localtime_r(&logTime, &local)));
      std::string text = l.log;
      for (size_t at; (at = text.find("%T")) != std::string::npos;) text.replace(at, 2, clock);
      writeFileBytes(dir / "log.txt", text);
      setTime(dir / "log.txt", l.logTime);
    }
    for (const auto& t : TILES) {
      writeFileBytes(dir / t.name, t.bytes);
      setTime(dir / t.name, 1000);  // older than the list, as a copy may leave it
    }
    removeUnfinishedTiles(dir.path(), ONE_FETCHER);
    for (const auto& t : TILES) {
      // Trusted times say every tile older than the list was stored before it.
      EXPECT_EQ(!(t.cut && !l.trusted && l.log), fileExists(dir / t.name)) << t.name;
    }
  }
}

// A list edited by hand may name files outside its directory; the clean-up
// removes no file there, however the name is escaped.
TEST(UnfinishedTiles, NamesOutsideTheDirectoryAreNeverRemoved) {
  ScratchDir dir;
  ASSERT_EQ(0, mkdir((dir / "t").c_str(), 0755));
  ASSERT_EQ(0, mkdir((dir / "t/sub").c_str(), 0755));
  writeFileBytes(dir / "t/list.lst",
                 "http://h/t/..%2fvictim\nhttp://h/t/%2e%2e%2Fvictim\nhttp://h/t/sub%2fvictim\n"
                 "http://h/t/%2e%2e\nhttp://h/t/half%00\n");
  writeFileBytes(dir / "t/log.txt", "FINISHED --2026-12-22 05:29:35--\n");
  setTime(dir / "t/list.lst", 2000);
  for (const char* victim : {"victim", "t/sub/victim", "t/half"}) {
    writeFileBytes(dir / victim, "not a tile of the list");
    setTime(dir / victim, 2001);
  }
  EXPECT_TRUE(removeUnfinishedTiles(dir / "t", ONE_FETCHER).empty());
  for (const char* victim : {"victim", "t/sub/victim", "t/half"})
    EXPECT_TRUE(fileExists(dir / victim)) << victim;
}

// The fetcher dates a tile it stored whole by the server's clock, which can be
// ahead of this one; its change time still shows it was stored before the list.
TEST(UnfinishedTiles, TileDatedAheadButStoredBeforeTheListStays) {
  ScratchDir dir;
  writeFileBytes(dir / "ahead", "whole");
  const time_t now = time(nullptr);
  setTime(dir / "ahead", now + 7200);
  writeFileBytes(dir / "list.lst", "http://h/t/ahead\n");
  writeFileBytes(dir / "log.txt", "");  // skipped as stored: no line
  setTime(dir / "list.lst", now + 3600);
  setTime(dir / "log.txt", now + 3600);
  EXPECT_TRUE(removeUnfinishedTiles(dir.path(), ONE_FETCHER).empty());
  EXPECT_TRUE(fileExists(dir / "ahead"));
}

// A FIFO standing at log.txt or list.lst is no log or list, and is not opened.
TEST(UnfinishedTiles, FifoInPlaceOfLogOrListIsNotRead) {
  for (const char* fifo : {"log.txt", "list.lst"}) {
    ScratchDir dir;
    for (const char* name : {"list.lst", "log.txt"}) {
      if (std::string(name) == fifo) {
        ASSERT_EQ(0, mkfifo((dir / name).c_str(), 0644));
      } else {
        writeFileBytes(dir / name, std::string(name) == "list.lst" ? "http://h/t/a\n" : "");
      }
    }
    writeFileBytes(dir / "a", "half");
    EXPECT_TRUE(removeUnfinishedTiles(dir.path(), ONE_FETCHER).empty()) << fifo;
    EXPECT_TRUE(fileExists(dir / "a")) << fifo;
  }
}

TEST(UnfinishedTiles, NoListNoLogNothingRemoved) {
  ScratchDir dir;
  writeFileBytes(dir / "a", "x");
  EXPECT_TRUE(removeUnfinishedTiles(dir.path(), ONE_FETCHER).empty());
  // A list without a log (the fetcher never ran, or the log was deleted):
  // nothing tells which tiles are whole, so none goes, not even a newer one.
  writeFileBytes(dir / "list.lst", "http://h/t/a\nhttp://h/t/b\n");
  writeFileBytes(dir / "b", "x");
  setTime(dir / "a", 1000);
  setTime(dir / "list.lst", 2000);
  setTime(dir / "b", 2001);
  EXPECT_TRUE(removeUnfinishedTiles(dir.path(), ONE_FETCHER).empty());
  EXPECT_TRUE(fileExists(dir / "a"));
  EXPECT_TRUE(fileExists(dir / "b"));
}

TEST(UnfinishedTiles, OnlyALogOfTheListInAKnownFormSaysWhatIsUnfinished) {
  const struct {
    const char* label;
    const char* log;  // nullptr: no log
    long logTime;
    bool removed;
  } CASES[] = {
      {"no log", nullptr, 0, false},
      {"a log older than the list", "No data received.\n", 1999, false},
      {"a log in an unknown form", "Saved a to a\nSaved b to b\n", 2002, false},
      {"an empty log: stopped before its first line", "", 2002, true},
      {"a log of known lines", "FINISHED --2026-12-22 05:29:35--\n", 2002, true},
      // Every other tile was refused or its host not found; such a log has no
      // line of a stored tile or of the summary.
      {"a log of refused connections", "failed: Connection refused.\n", 2002, true},
      {"a log of a host not found", "wget: unable to resolve host address 'h'\n", 2002, true},
      {"a log of a refused login", "Username/Password Authentication Failed.\n", 2002, true},
      {"a log of a redirection without a target", "ERROR: Redirection (301) without location.\n",
       2002, true},
      {"a log of a line led by the clock time", "2026-12-22 05:29:35 something new\n", 2002, true},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeFileBytes(dir / "list.lst", "http://h/t/a\n");
    writeFileBytes(dir / "a", "half");
    if (c.log) {
      writeFileBytes(dir / "log.txt", c.log);
      setTime(dir / "log.txt", c.logTime);
    }
    setTime(dir / "list.lst", 2000);
    setTime(dir / "a", 2001);
    EXPECT_EQ(c.removed, !removeUnfinishedTiles(dir.path(), ONE_FETCHER).empty()) << c.label;
    EXPECT_EQ(!c.removed, fileExists(dir / "a")) << c.label;
  }
}

TEST(UnfinishedTiles, SeparateListTimeMovesPastTheClock) {
  ScratchDir dir;
  writeFileBytes(dir / "earlier", "x");  // a tile stored before the list
  std::FILE* list = std::fopen((dir / "list.lst").c_str(), "w");
  ASSERT_NE(nullptr, list);
  std::fputs("http://h/t/a\n", list);
  std::fflush(list);
  EXPECT_TRUE(separateListTime(fileno(list)));
  std::fclose(list);
  writeFileBytes(dir / "later", "x");
  struct stat listStat, earlier, later;
  ASSERT_EQ(0, stat((dir / "list.lst").c_str(), &listStat));
  ASSERT_EQ(0, stat((dir / "earlier").c_str(), &earlier));
  ASSERT_EQ(0, stat((dir / "later").c_str(), &later));
  auto key = [](const struct stat& st) {
    return std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  EXPECT_LT(key(earlier), key(listStat));
  EXPECT_LE(key(listStat), key(later));
}

// A tile logged as stored with no total length ("[N]"): the server sent none,
// and the fetcher took whatever came before the connection closed. Its own
// bytes are read whatever the times: a cut image goes, a whole one and one
// of a format not walked stay.
TEST(UnfinishedTiles, TilesStoredWithoutALengthAreJudgedByTheirBytes) {
  const std::string png = pngTile();
  const struct {
    const char* name;
    std::string bytes;
    const char* sizes;
    bool kept;
  } CASES[] = {
      {"cut", png.substr(0, 20), "[20]", false},
      {"whole", png, "[45]", true},
      {"other", "bytes of no image format", "[24]", true},
      {"cut-with-its-length", png.substr(0, 20), "[20/20]", true},
  };
  ScratchDir dir;
  std::string list, log;
  for (const auto& c : CASES) {
    list += std::string("http://h/t/") + c.name + "\n";
    log +=
        std::string("%T URL:http://h/t/") + c.name + " " + c.sizes + " -> \"" + c.name + "\" [1]\n";
  }
  log += "FINISHED --%T--\n";
  char clock[32];
  struct tm local;
  const time_t logTime = 2002;
  ASSERT_TRUE(strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", localtime_r(&logTime, &local)));
  for (size_t at; (at = log.find("%T")) != std::string::npos;) log.replace(at, 2, clock);
  writeFileBytes(dir / "list.lst", list);
  writeFileBytes(dir / "log.txt", log);
  for (const auto& c : CASES) writeFileBytes(dir / c.name, c.bytes);
  // Times that are the fetcher's own, and tiles older than the list as well:
  // neither spares a cut tile stored without a length.
  for (time_t tileTime : {time_t{2001}, time_t{1000}}) {
    for (const auto& c : CASES) {
      if (fileExists(dir / c.name)) setTime(dir / c.name, tileTime);
    }
    setTime(dir / "list.lst", 2000);
    setTime(dir / "log.txt", logTime);
    removeUnfinishedTiles(dir.path(), ONE_FETCHER);
    for (const auto& c : CASES) EXPECT_EQ(c.kept, fileExists(dir / c.name)) << c.name;
    writeFileBytes(dir / "cut", png.substr(0, 20));
  }
}

// After an interruption only the URLs the fetcher can have reached are looked
// at: a little past the last one the log names, as many URLs without a file
// as the log's other lines can account for. Tiles stored before the list
// (skipped as stored, with no line) do not end the walk.
TEST(UnfinishedTiles, InterruptedWalkEndsPastTheLastUrlReached) {
  const int COUNT = 2000;
  ScratchDir dir;
  std::string list;
  for (int i = 0; i < COUNT; ++i) list += "http://h/t/" + std::to_string(i) + "\n";
  writeFileBytes(dir / "list.lst", list);
  for (int i = 0; i < 300; ++i) writeFileBytes(dir / std::to_string(i), "stored before");
  writeFileBytes(dir / "300", "whole");
  writeFileBytes(dir / "302", "half");   // being written when stopped; 301 was refused
  writeFileBytes(dir / "1500", "half");  // no fetcher reached it
  const std::string logText =
      "2026-12-22 04:01:16 URL:http://h/t/300 [5/5] -> \"300\" [1]\n"
      "failed: Connection refused.\n";
  writeFileBytes(dir / "log.txt", logText);
  setTime(dir / "list.lst", 2000);
  for (int i = 0; i < 300; ++i) setTime(dir / std::to_string(i), 1000);
  for (const char* name : {"300", "302", "1500", "log.txt"}) setTime(dir / name, 2001);

  int visited = 0;
  walkListedTiles(dir.path(), ONE_FETCHER[0], true, [&](const ListedTile&) { ++visited; });
  EXPECT_LT(visited, 400);
  EXPECT_GT(visited, 302);
  EXPECT_EQ((std::vector<std::string>{"302"}), unfinishedTiles(dir.path(), ONE_FETCHER));

  // The walk without the bound, and the bound of a log with its closing
  // summary (the fetcher tried every URL), reach the end.
  visited = 0;
  walkListedTiles(dir.path(), ONE_FETCHER[0], false, [&](const ListedTile&) { ++visited; });
  EXPECT_EQ(COUNT, visited);
  writeFileBytes(dir / "log.txt", logText + "FINISHED --2026-12-22 04:01:17--\n");
  setTime(dir / "log.txt", 2001);
  visited = 0;
  walkListedTiles(dir.path(), ONE_FETCHER[0], true, [&](const ListedTile&) { ++visited; });
  EXPECT_EQ(COUNT, visited);
  EXPECT_EQ((std::vector<std::string>{"302", "1500"}), unfinishedTiles(dir.path(), ONE_FETCHER));
}

// What did not come: every list URL without a stored tile, except those
// the server answered 404 or 410; a repeated URL counts each time.
TEST(UnfinishedTiles, TilesNotFetched) {
  ScratchDir dir;
  writeFileBytes(dir / "list.lst",
                 "http://h/t/stored\nhttp://h/t/gone404\nhttp://h/t/gone410\nhttp://h/t/e500\n"
                 "http://h/t/refused\nhttp://h/t/stored\nhttp://h/t/e500\n\nhttp://h/t/a%20b\n");
  writeFileBytes(dir / "log.txt",
                 "2026-12-22 04:01:16 URL:http://h/t/stored [5/5] -> \"stored\" [1]\n"
                 "http://h/t/gone404:\n"
                 "2026-12-22 04:01:16 ERROR 404: Not Found.\n"
                 "http://h/t/gone410:\n"
                 "2026-12-22 04:01:16 ERROR 410: Gone.\n"
                 "http://h/t/e500:\n"
                 "2026-12-22 04:01:16 ERROR 500: Internal Server Error.\n"
                 "failed: Connection refused.\n"
                 "2026-12-22 04:01:16 URL:http://h/t/a%20b [5/5] -> \"a b\" [1]\n");
  writeFileBytes(dir / "stored", "whole");
  writeFileBytes(dir / "a b", "whole");
  EXPECT_EQ(3, tilesNotFetched(dir.path(), ONE_FETCHER));  // e500 twice, refused
  ASSERT_EQ(0, mkdir((dir / "stored-dir").c_str(), 0755));
  writeFileBytes(dir / "list.lst", "http://h/t/stored-dir\nhttp://h/t/..%2fstored\n");
  EXPECT_EQ(2, tilesNotFetched(dir.path(), ONE_FETCHER));
}

namespace {

const std::vector<FetcherFiles> TWO_SHARES = {{"list-1.lst", "log-1.txt"},
                                              {"list-2.lst", "log-2.txt"}};

}  // namespace

// Several fetchers: each list is judged by its own log and its own time; a
// tile one share's log reports whole stays although another share lists it
// too (a zoom listed twice) and its log says nothing of it.
TEST(UnfinishedTiles, SharesAreJudgedEachByItsOwnListAndLog) {
  ScratchDir dir;
  writeFileBytes(dir / "list-1.lst", "http://h1/t/a\nhttp://h1/t/d\n");
  writeFileBytes(dir / "log-1.txt",
                 "2026-12-22 04:01:16 URL:http://h1/t/a [5/5] -> \"a\" [1]\n"
                 "No data received.\n");
  writeFileBytes(dir / "list-2.lst", "http://h2/t/b\nhttp://h2/t/c\nhttp://h2/t/a\n");
  writeFileBytes(dir / "log-2.txt", "No data received.\n");
  for (const char* name : {"a", "b", "c", "d"}) writeFileBytes(dir / name, "bytes");
  setTime(dir / "list-1.lst", 1000);
  setTime(dir / "list-2.lst", 2000);
  setTime(dir / "a", 2001);
  setTime(dir / "b", 2001);  // newer than its list, unreported
  setTime(dir / "c", 1500);  // older than its own list, newer than the other
  setTime(dir / "d", 1500);  // newer than its own list, unreported
  EXPECT_EQ((std::vector<std::string>{"d", "b"}), unfinishedTiles(dir.path(), TWO_SHARES));
  // One share alone knows nothing of the other's report of a.
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), unfinishedTiles(dir.path(), {TWO_SHARES[1]}));
  EXPECT_EQ((std::vector<std::string>{"d", "b"}), removeUnfinishedTiles(dir.path(), TWO_SHARES));
  EXPECT_EQ(
      (std::vector<std::string>{"a", "c", "list-1.lst", "list-2.lst", "log-1.txt", "log-2.txt"}),
      listDirectory(dir.path()));
}

// The count of tiles that did not come is summed over the shares' lists; a
// 404 in one share's log is the server's word for the name in any list.
TEST(UnfinishedTiles, TilesNotFetchedOverShares) {
  ScratchDir dir;
  writeFileBytes(dir / "list-1.lst", "http://h1/t/stored\nhttp://h1/t/gone\nhttp://h1/t/e500\n");
  writeFileBytes(dir / "log-1.txt",
                 "2026-12-22 04:01:16 URL:http://h1/t/stored [5/5] -> \"stored\" [1]\n"
                 "http://h1/t/gone:\n"
                 "2026-12-22 04:01:16 ERROR 404: Not Found.\n"
                 "http://h1/t/e500:\n"
                 "2026-12-22 04:01:16 ERROR 500: Internal Server Error.\n");
  writeFileBytes(dir / "list-2.lst", "http://h2/t/refused\nhttp://h2/t/gone\nhttp://h2/t/e500\n");
  writeFileBytes(dir / "log-2.txt", "failed: Connection refused.\n");
  writeFileBytes(dir / "stored", "whole");
  EXPECT_EQ(3, tilesNotFetched(dir.path(), TWO_SHARES));  // e500 twice, refused
  EXPECT_EQ(1, tilesNotFetched(dir.path(), {TWO_SHARES[0]}));
  EXPECT_EQ(3, tilesNotFetched(dir.path(), {TWO_SHARES[1]}));
}

// The fetchers' files a folder holds, whichever count left them: a pair is
// there when its list or its log is, of any kind of file.
TEST(UnfinishedTiles, FetcherFilesPresent) {
  ScratchDir dir;
  const auto names = [&]() {
    std::vector<std::string> found;
    for (const FetcherFiles& files : fetcherFilesPresent(dir.path()))
      found.push_back(files.listName + "|" + files.logName);
    return found;
  };
  EXPECT_EQ(std::vector<std::string>{}, names());
  writeFileBytes(dir / "list.lst", "");
  writeFileBytes(dir / "log-2.txt", "");
  writeFileBytes(dir / "list-8.lst", "");
  writeFileBytes(dir / "list-9.lst", "");  // past the most fetchers a job may run
  ASSERT_EQ(0, mkdir((dir / "log-3.txt").c_str(), 0755));
  EXPECT_EQ((std::vector<std::string>{"list.lst|log.txt", "list-2.lst|log-2.txt",
                                      "list-3.lst|log-3.txt", "list-8.lst|log-8.txt"}),
            names());
}

// Two fetchers at once may both write a tile listed twice: one reports it
// whole, the other was cut off while writing it again. Its own bytes say it
// is cut, and it goes whatever the other log reports, also when the folder's
// times are trusted.
TEST(UnfinishedTiles, TileCutByASecondFetcherGoesDespiteTheOthersReport) {
  ScratchDir dir;
  const time_t LOGGED = 1766000000;
  char stamp[32];
  struct tm local;
  ASSERT_NE(nullptr, localtime_r(&LOGGED, &local));
  ASSERT_NE(0u, strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local));
  writeFileBytes(dir / "list-1.lst", "http://h1/t/p\n");
  writeFileBytes(dir / "log-1.txt",
                 std::string(stamp) + " URL:http://h1/t/p [45/45] -> \"p\" [1]\n");
  writeFileBytes(dir / "list-2.lst", "http://h2/t/q\nhttp://h2/t/p\n");
  writeFileBytes(dir / "log-2.txt",
                 std::string(stamp) + " URL:http://h2/t/q [45/45] -> \"q\" [1]\n");
  const std::string png = pngTile();
  writeFileBytes(dir / "p", png.substr(0, 30));
  writeFileBytes(dir / "q", png);
  setTime(dir / "list-1.lst", LOGGED - 10);
  setTime(dir / "list-2.lst", LOGGED - 10);
  setTime(dir / "p", LOGGED - 5);
  setTime(dir / "q", LOGGED - 5);
  setTime(dir / "log-1.txt", LOGGED);
  setTime(dir / "log-2.txt", LOGGED);
  struct stat listStat;
  ASSERT_EQ(0, stat((dir / "list-2.lst").c_str(), &listStat));
  ASSERT_EQ(FolderTrust::logAndTimes, folderTrust(dir.path(), TWO_SHARES[1], listStat));
  EXPECT_EQ(std::vector<std::string>{"p"}, unfinishedTiles(dir.path(), TWO_SHARES));
}

namespace {

// A log line of a tile stored whole, `bytes` long, at the clock time `stamp`.
std::string storedAt(const std::string& stamp, const std::string& name, size_t bytes) {
  const std::string n = std::to_string(bytes);
  return stamp + " URL:http://h/t/" + name + " [" + n + "/" + n + "] -> \"" + name + "\" [1]\n";
}

std::string clockTime(time_t t) {
  char stamp[32];
  struct tm local;
  localtime_r(&t, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return stamp;
}

const char* const BLOCK_PAGE =
    "<html><head><title>Too many requests</title></head>\r\n<body>Slow down.</body></html>\r\n";

// A fetcher's folder after a run whose server turned to a block page: an
// HTML page and a JSON answer stored whole, a PNG, an empty answer, and a
// page left by an earlier run (older than the list, not fetched again).
// With logTime = the time of the log's last line the folder's times tell.
void writeBlockedFolder(const std::string& dir, bool timesTell) {
  const time_t now = time(nullptr);
  const time_t listTime = now - 100, logged = now - 90;
  const std::string stamp = clockTime(logged);
  const std::string json = "{\"error\":\"quota\"}";
  writeFileBytes(dir + "/list.lst",
                 "http://h/t/old\nhttp://h/t/page\nhttp://h/t/png\nhttp://h/t/empty\n"
                 "http://h/t/json\nhttp://h/t/page\n");
  writeFileBytes(dir + "/old", "<html>an earlier block</html>");
  writeFileBytes(dir + "/page", BLOCK_PAGE);
  writeFileBytes(dir + "/png", pngTile());
  writeFileBytes(dir + "/empty", "");
  writeFileBytes(dir + "/json", json);
  writeFileBytes(dir + "/log.txt",
                 storedAt(stamp, "page", std::strlen(BLOCK_PAGE)) +
                     storedAt(stamp, "png", pngTile().size()) + storedAt(stamp, "empty", 0) +
                     storedAt(stamp, "json", json.size()) + "FINISHED --" + stamp + "--\n");
  setTime(dir + "/old", listTime - 1000);
  for (const char* name : {"page", "png", "empty", "json"}) setTime(dir + "/" + name, listTime + 5);
  setTime(dir + "/list.lst", listTime);
  setTime(dir + "/log.txt", timesTell ? logged : now);
}

std::vector<std::string> rejectedNames(const std::vector<RejectedTile>& tiles) {
  std::vector<std::string> names;
  for (const RejectedTile& tile : tiles) names.push_back(tile.name);
  return names;
}

}  // namespace

// What this run stored is judged; where times tell nothing, every stored
// tile the list names. An empty tile is not judged; a name listed twice is
// taken once.
TEST(RejectedTiles, AnswersThatAreNoImage) {
  const struct {
    const char* label;
    bool timesTell;
    std::vector<std::string> rejected;
  } CASES[] = {
      {"the times tell", true, {"page", "json"}},
      {"the times tell nothing", false, {"old", "page", "json"}},
  };
  for (const auto& c : CASES) {
    ScratchDir dir;
    writeBlockedFolder(dir.path(), c.timesTell);
    struct stat listStat;
    ASSERT_EQ(0, stat((dir / "list.lst").c_str(), &listStat));
    EXPECT_EQ(c.timesTell,
              folderTrust(dir.path(), ONE_FETCHER[0], listStat) == FolderTrust::logAndTimes)
        << c.label;
    const std::vector<RejectedTile> tiles = nonImageTiles(dir.path(), ONE_FETCHER);
    EXPECT_EQ(c.rejected, rejectedNames(tiles)) << c.label;
    EXPECT_TRUE(removeUnfinishedTiles(dir.path(), ONE_FETCHER).empty()) << c.label;
  }
}

// Each rejected tile leaves its name for the folder of rejected bodies and a
// line in rejected.lst; the name is free for the next run.
TEST(RejectedTiles, SetAsideWithALineEach) {
  ScratchDir dir;
  writeBlockedFolder(dir.path(), true);
  const std::vector<RejectedTile> tiles = nonImageTiles(dir.path(), ONE_FETCHER);
  EXPECT_EQ(2, setAsideTiles(dir.path(), tiles));
  EXPECT_EQ((std::vector<std::string>{"empty", "list.lst", "log.txt", "old", "png", "rejected",
                                      "rejected.lst"}),
            listDirectory(dir.path()));
  EXPECT_EQ((std::vector<std::string>{"json", "page"}), listDirectory(dir / "rejected"));
  EXPECT_EQ(BLOCK_PAGE, readFileBytes(dir / "rejected/page"));
  EXPECT_EQ(
      "http://h/t/page 85 <html><head><title>Too many requests</title></head>\\x0d\\x0a<body>S\n"
      "http://h/t/json 17 {\"error\":\"quota\"}\n",
      readFileBytes(dir / "rejected.lst"));
  // The next run's rejections are added.
  writeFileBytes(dir / "page", "again");
  EXPECT_EQ(1, setAsideTiles(dir.path(), {RejectedTile{"http://h/t/page", "page", 5, "again"}}));
  EXPECT_EQ("again", readFileBytes(dir / "rejected/page"));
  EXPECT_NE(std::string::npos,
            readFileBytes(dir / "rejected.lst").find("http://h/t/page 5 again\n"));
}

TEST(RejectedTiles, LineShowsTheHeadWithControlBytesEscaped) {
  const struct {
    const char* label;
    std::string head;
    const char* shown;
  } CASES[] = {
      {"text", "quota exceeded", "quota exceeded"},
      {"line ends and a tab", "a\r\n\tb", "a\\x0d\\x0a\\x09b"},
      {"a backslash", "C:\\x", "C:\\\\x"},
      {"a zero byte and delete", std::string("\0\x7f", 2), "\\x00\\x7f"},
      {"utf-8 kept", "\xef\xbb\xbf<html>", "\xef\xbb\xbf<html>"},
      {"only the first 60 bytes", std::string(70, 'x'),
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(std::string("http://h/t/a 99 ") + c.shown + "\n",
              rejectedLine(RejectedTile{"http://h/t/a", "a", 99, c.head}))
        << c.label;
  }
}

// A server that sends nothing but block pages fills no disk: the 100 bodies
// set aside last stay.
TEST(RejectedTiles, TheNewestHundredBodiesStay) {
  ScratchDir dir;
  makeDirectories(dir / "rejected");
  for (int i = 0; i < 100; ++i) {
    const std::string name = dir / ("rejected/old-" + std::to_string(i));
    writeFileBytes(name, "old");
    setTime(name, 1000 + i);
  }
  writeFileBytes(dir / "a", "<html>");
  writeFileBytes(dir / "b", "<html>");
  EXPECT_EQ(2, setAsideTiles(dir.path(), {RejectedTile{"http://h/t/a", "a", 6, "<html>"},
                                          RejectedTile{"http://h/t/b", "b", 6, "<html>"}}));
  const std::vector<std::string> kept = listDirectory(dir / "rejected");
  EXPECT_EQ(100u, kept.size());
  EXPECT_TRUE(fileExists(dir / "rejected/a") && fileExists(dir / "rejected/b"));
  EXPECT_FALSE(fileExists(dir / "rejected/old-0") || fileExists(dir / "rejected/old-1"));
  EXPECT_TRUE(fileExists(dir / "rejected/old-2"));
}

// Where the folder of bodies cannot be, the tile goes all the same; neither
// a link at the folder's name nor one at the list's is followed.
TEST(RejectedTiles, NoLinkIsFollowed) {
  ScratchDir dir, outside;
  const struct {
    const char* label;
    bool folderIsLink;
  } CASES[] = {{"a file at the folder's name", false}, {"links at both names", true}};
  for (const auto& c : CASES) {
    ScratchDir job;
    if (c.folderIsLink) {
      ASSERT_EQ(0, symlink(outside.path().c_str(), (job / "rejected").c_str()));
      ASSERT_EQ(0, symlink((outside / "list").c_str(), (job / "rejected.lst").c_str()));
    } else {
      writeFileBytes(job / "rejected", "a file");
    }
    writeFileBytes(job / "a", "<html>");
    EXPECT_EQ(1, setAsideTiles(job.path(), {RejectedTile{"http://h/t/a", "a", 6, "<html>"}}))
        << c.label;
    EXPECT_FALSE(fileExists(job / "a")) << c.label;
  }
  EXPECT_EQ(std::vector<std::string>{}, listDirectory(outside.path()));
}

// A long run of rejections keeps the last bodies of the run and a line for
// every tile.
TEST(RejectedTiles, ALongRunKeepsItsLastBodies) {
  ScratchDir dir;
  std::vector<RejectedTile> tiles;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "t" + std::to_string(1000 + i);
    writeFileBytes(dir / name, "<html>");
    tiles.push_back(RejectedTile{"http://h/t/" + name, name, 6, "<html>"});
  }
  EXPECT_EQ(150, setAsideTiles(dir.path(), tiles));
  const std::vector<std::string> kept = listDirectory(dir / "rejected");
  ASSERT_EQ(100u, kept.size());
  EXPECT_EQ("t1050", kept.front());
  EXPECT_EQ("t1149", kept.back());
  EXPECT_EQ((std::vector<std::string>{"rejected", "rejected.lst"}), listDirectory(dir.path()));
  const std::string lines = readFileBytes(dir / "rejected.lst");
  EXPECT_EQ(150, std::count(lines.begin(), lines.end(), '\n'));
}
