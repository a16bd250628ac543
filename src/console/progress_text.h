// The texts of the live progress line and the bytes that draw and clear it.
// Pure: reads no clock, writes nothing; the display in progress_line.h does.
#ifndef CONSOLE_PROGRESS_TEXT_H_
#define CONSOLE_PROGRESS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

// done * 100 / total rounded down, within 0..100; 100 when total is 0.
int64_t percentDone(int64_t done, int64_t total);

// "0:07", "12:34", "1:02:03": minutes and seconds, hours in front from one hour on.
std::string elapsedText(int64_t seconds);

// The shortest span of the rate's window for which a rate and the time left
// are shown, and the longest span it covers.
const int64_t RATE_WINDOW_MIN_MS = 5000;
const int64_t RATE_WINDOW_MS = 30000;

// What the fetch line of one type shows while its fetchers run.
struct FetchFigures {
  int64_t done = 0;     // tiles this run has stored or given up on
  int64_t toFetch = 0;  // tiles this run must fetch: those not stored before it
  int64_t stored = 0;   // tiles stored by earlier runs, counted apart
  int64_t failed = 0;   // tiles given up on so far
  int64_t seconds = 0;  // since the fetchers started
  // The rate's window: its span, and the tiles done and bytes fetched in it.
  int64_t windowMs = 0;
  int64_t windowTiles = 0;
  int64_t windowBytes = 0;
  // Over the whole job, when it has several types; jobTotal 0: not shown.
  int64_t jobDone = 0;
  int64_t jobTotal = 0;
  int64_t absent = 0;  // tiles the server answered 404 or 410 for: it has none
};

// "Fetching base: 120 of 380 tiles (31%), 20 already stored, 2 failed, 4.1
// tiles/s, 52.3 kB/s, about 1 min left, 0:30, job 45%". "already stored"
// and "N absent on the server" (after the failed ones) only when there are
// such tiles; the rate and the time left once the
// window spans RATE_WINDOW_MIN_MS, the time left only while the rate is
// above 0; the job's share only when jobTotal is above 0. When the line is
// longer than room, whole figures give way, in this order: the byte rate,
// the time taken, the job's share, the tile rate, "already stored",
// "absent on the server", "failed", the time left; the type and the tiles
// done always stay.
std::string fetchProgressText(const std::string& type, const FetchFigures& figures,
                              size_t room = SIZE_MAX);

// tiles done in ms milliseconds as "4.1 tiles/s" (one decimal below 10,
// rounded down) or "12 tiles/s".
std::string tileRateText(int64_t tiles, int64_t ms);

// bytes in ms milliseconds in decimal units, three figures rounded down:
// "512 B/s", "1.23 kB/s", "52.3 kB/s", "999 kB/s", "1.00 MB/s", "3.40 GB/s".
std::string byteRateText(int64_t bytes, int64_t ms);

// "about 1 h 20 min left", "about 2 h left", "about 5 min left" (to the
// nearest minute), "less than a minute left" below 30 seconds.
std::string timeLeftText(int64_t seconds);

// The line told on an interrupt: "Stopped: 1234 of 5000 map tiles of type
// base are stored; the next run goes on from there." and a line end.
std::string interruptedText(const std::string& type, int64_t stored, int64_t total);

// "Writing the list of type base: 4096 of 1000000 URLs" while a type's list
// is written.
std::string listProgressText(const std::string& type, int64_t written, int64_t total);

// What the pack phase is doing with the cells of a zoom.
enum class PackStep { measuring, packing };

// "Measuring base, zoom 14: 50 of 400 tiles (12%), 0:01" in the sizing pass,
// "Packing base, zoom 14: ..." in the writing pass.
std::string packProgressText(PackStep step, const std::string& type, int32_t zoom, int64_t done,
                             int64_t total, int64_t seconds);

// The first `room` bytes of text (all of it when it is shorter).
std::string fitProgressText(const std::string& text, size_t room);

// Draws text over a line that shows prefix and then shownLength bytes of an
// earlier text: a carriage return, the prefix again, the text, and blanks
// over what is left of the earlier text.
std::string progressDrawBytes(const std::string& prefix, size_t shownLength,
                              const std::string& text);

// Blanks out the shownLength bytes after prefix and leaves the cursor just
// after the prefix, where the next standard output text continues the line.
std::string progressClearBytes(const std::string& prefix, size_t shownLength);

#endif  // CONSOLE_PROGRESS_TEXT_H_
