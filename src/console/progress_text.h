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

// "Fetching base: 120 of 400 URLs tried (30%), 118 fetched, 0:05" while the
// fetcher runs for a type.
std::string fetchProgressText(const std::string& type, int64_t tried, int64_t total,
                              int64_t fetched, int64_t seconds);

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
