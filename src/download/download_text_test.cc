/*
 * Pins the exact wording of the download messages, down to blanks and line ends. A table-driven
 * test compares the short texts with literals, and a second test does the same for the long notice
 * given before fetching. Only strings are built, so no file, network or fetcher process is
 * involved. A deliberate change of wording has to be made here as well.
 */
#include "download/download_text.h"

#include <gtest/gtest.h>
#include <signal.h>

// The rows also cover the branches: both values of all, rejected tiles with and without a fetcher
// message, refusals with and without a reason phrase. 4294967296 is 2^32, so a count cut to 32
// bits would print as 0. The SIGXFSZ row holds only where that signal is number 25 and strsignal
// gives this English wording.
TEST(DownloadText, LinesAndTheirLineEnds) {
  const struct {
    const char* label;
    // Owns its characters: the functions return temporaries, and a pointer into one would dangle
    // once the row is built.
    std::string text;
    const char* expected;
  } CASES[] = {
      {"start", downloadStartText(), "Downloading map tiles.\n\n"},
      {"creating", creatingListText("base"),
       "Creating file base/list.lst with list of map tiles for download.\n"},
      {"zoom count", zoomCountText(126, 13), "    126 tiles for download in zoom 13.\n"},
      {"zoom count 0", zoomCountText(0, 16), "    0 tiles for download in zoom 16.\n"},
      {"64-bit count", zoomCountText(4294967296LL, 1),
       "    4294967296 tiles for download in zoom 1.\n"},
      {"complete -d", downloadCompleteText(false), "Download complete."},
      {"complete -a", downloadCompleteText(true), "Download complete.\n\n"},
      {"directory", directoryFailureText("t", "Not a directory"),
       "Could not create directory t: Not a directory\n"},
      {"list", listFailureText("t", "File too large"),
       "Could not write file t/list.lst: File too large\n"},
      {"list of a share", listFailureText("t", "list-3.lst", "File too large"),
       "Could not write file t/list-3.lst: File too large\n"},
      {"links removed", removedLinksText(3, "base"),
       "Removed 3 symbolic links at names of tiles in base.\n"},
      {"special files removed", removedSpecialFilesText(1, "base"),
       "Removed 1 FIFOs, sockets or devices at names of tiles in base.\n"},
      {"fetcher", fetcherFailureText("t", "No such file or directory"),
       "Could not start wget for type t: No such file or directory\n"},
      {"fetcher ended by a signal", fetcherSignalText("t", SIGXFSZ),
       "wget for type t was ended by signal 25 (File size limit exceeded)\n"},
      {"tiles not fetched", notFetchedText(3, 3000000000LL, "ophoto", 0, ""),
       "Could not fetch 3 of 3000000000 map tiles of type ophoto (see ophoto/log.txt).\n"},
      {"some of them not images", notFetchedText(3, 8, "t", 1, ""),
       "Could not fetch 3 of 8 map tiles of type t (see t/log.txt); 1 of them were not images "
       "(see t/rejected.lst).\n"},
      {"not images, and the fetcher's reason", notFetchedText(2, 2, "t", 2, "Read error."),
       "Could not fetch 2 of 2 map tiles of type t (see t/log.txt); 2 of them were not images "
       "(see t/rejected.lst). wget: Read error.\n"},
      {"tiles not fetched, the fetcher's reason",
       notFetchedText(4, 4, "t", 0, "Unknown command 'x' in /rc at line 1."),
       "Could not fetch 4 of 4 map tiles of type t (see t/log.txt). wget: Unknown command 'x' in "
       "/rc at line 1.\n"},
      {"too many tiles", tooManyTilesText(11000000, "100000"),
       "This download would fetch 11000000 map tiles, more than max_tiles=100000."},
      {"refusals", refusalsText(20, "base-m", 429, "Too Many Requests"),
       "The tile service refused 20 map tiles of type base-m in a row (ERROR 429: Too Many "
       "Requests); stopped. Wait, then run again with fewer fetchers or a lower "
       "requests_per_second.\n"},
      {"refusals, no reason phrase", refusalsText(1, "t", 503, ""),
       "The tile service refused 1 map tiles of type t in a row (ERROR 503); stopped. Wait, then "
       "run again with fewer fetchers or a lower requests_per_second.\n"},
      {"budget reached", budgetReachedText("10m", 10486123),
       "The download reached max_bytes=10m with 10486123 bytes fetched; stopped. The next run "
       "goes on from there.\n"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row by its
  // label. As c.text is a std::string, contents are compared, not pointers.
  for (const auto& c : CASES) EXPECT_EQ(c.expected, c.text) << c.label;
}

// Expects "utlity" in the fourth line beside "utility" in the third, so correcting the spelling in
// the code fails here. The total of 3000000000 is above 2147483647, the largest signed 32-bit
// value, and so also checks that the count stays 64 bits wide.
TEST(DownloadText, NoticeKeepsItsOwnSpelling) {
  EXPECT_EQ(
      "Downloading 3000000000 map tiles of type ophoto. This operation could last\n"
      "up to several hours depending on count of files and speed of internet\n"
      "connection. If you exit the utility, you can continue the downloading\n"
      "by running this utlity again.\n"
      "Download log is stored in file log.txt in directory with map tiles.\n"
      "\n",
      fetchNoticeText(3000000000LL, "ophoto"));
}
