#include "console/progress_text.h"

#include <cstdint>
#include <vector>

namespace {

std::string twoDigits(int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

int64_t percentDone(int64_t done, int64_t total) {
  // Past this test total is above done, so the halving below cannot bring it to zero before the
  // division.
  if (total <= 0 || done >= total) return 100;
  if (done <= 0) return 0;
  // Exact for every count a job can have; beyond 2^56 both are halved first
  // so that the product cannot overflow.
  while (done > INT64_MAX / 100) {
    done /= 2;
    total /= 2;
  }
  return done * 100 / total;
}

std::string elapsedText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  int64_t hours = seconds / 3600;
  // 3723 seconds are 62 whole minutes, which leaves 2 beside the hour.
  int64_t minutes = seconds / 60 % 60;
  std::string clock = twoDigits(seconds % 60);
  if (hours == 0) return std::to_string(minutes) + ":" + clock;
  return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + clock;
}

std::string tileRateText(int64_t tiles, int64_t ms) {
  if (ms <= 0) ms = 1;
  // Counts and spans of a run stay far below 2^63 / 10^4.
  int64_t tenths = tiles * 10000 / ms;
  if (tenths >= 100) return std::to_string(tenths / 10) + " tiles/s";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " tiles/s";
}

std::string byteRateText(int64_t bytes, int64_t ms) {
  if (ms <= 0) ms = 1;
  // The rate in bytes a second, exact unless a window held more than 2^53 bytes.
  int64_t rate = bytes <= INT64_MAX / 1000 ? bytes * 1000 / ms : bytes / ms * 1000;
  if (rate < 1000) return std::to_string(rate) + " B/s";
  const char* const UNITS[] = {"kB/s", "MB/s", "GB/s", "TB/s", "PB/s", "EB/s"};
  int unit = 0;
  int64_t scale = 1000;  // the unit in bytes a second
  while (unit < 5 && rate / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  // Three figures: the hundredths of the unit below 10, tenths below 100.
  int64_t whole = rate / scale;
  std::string text;
  if (whole >= 100) {
    text = std::to_string(whole);
  } else if (whole >= 10) {
    int64_t tenths = rate / (scale / 10);
    text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  } else {
    int64_t hundredths = rate / (scale / 100);
    text = std::to_string(hundredths / 100) + "." + twoDigits(hundredths % 100);
  }
  return text + " " + UNITS[unit];
}

std::string timeLeftText(int64_t seconds) {
  int64_t minutes = (seconds + 30) / 60;
  if (minutes <= 0) return "less than a minute left";
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  std::string hours = "about " + std::to_string(minutes / 60) + " h";
  if (minutes % 60 == 0) return hours + " left";
  return hours + " " + std::to_string(minutes % 60) + " min left";
}

std::string fetchProgressText(const std::string& type, const FetchFigures& f, size_t room) {
  // The figures after the first, each with the rank at which it gives way
  // when the line is too long for the room: the byte rate first, then the
  // time taken, the job's share, the tile rate, the count stored before,
  // the count absent and the failures; the time left last, as it is what the
  // line is for.
  struct Part {
    std::string text;
    int rank;
  };
  std::vector<Part> parts;
  if (f.stored > 0) parts.push_back({std::to_string(f.stored) + " already stored", 5});
  parts.push_back({std::to_string(f.failed) + " failed", 7});
  if (f.absent > 0) parts.push_back({std::to_string(f.absent) + " absent on the server", 6});
  if (f.windowMs >= RATE_WINDOW_MIN_MS) {
    parts.push_back({tileRateText(f.windowTiles, f.windowMs), 4});
    parts.push_back({byteRateText(f.windowBytes, f.windowMs), 1});
    const int64_t left = f.toFetch - f.done;
    if (f.windowTiles > 0 && left > 0) {
      // At the window's rate: left * windowMs / windowTiles milliseconds,
      // computed in seconds first where the product could overflow.
      int64_t seconds = left <= INT64_MAX / f.windowMs
                            ? left * f.windowMs / f.windowTiles / 1000
                            : left / f.windowTiles * (f.windowMs / 1000);
      parts.push_back({timeLeftText(seconds), 8});
    }
  }
  parts.push_back({elapsedText(f.seconds), 2});
  if (f.jobTotal > 0) {
    parts.push_back({"job " + std::to_string(percentDone(f.jobDone, f.jobTotal)) + "%", 3});
  }
  const std::string head = "Fetching " + type + ": " + std::to_string(f.done) + " of " +
                           std::to_string(f.toFetch) + " tiles (" +
                           std::to_string(percentDone(f.done, f.toFetch)) + "%)";
  std::string text;
  for (int dropped = 0; dropped <= 8; ++dropped) {
    text = head;
    for (const Part& part : parts) {
      if (part.rank > dropped) text += ", " + part.text;
    }
    if (text.size() <= room) break;
  }
  return text;
}

std::string interruptedText(const std::string& type, int64_t stored, int64_t total) {
  return "Stopped: " + std::to_string(stored) + " of " + std::to_string(total) +
         " map tiles of type " + type + " are stored; the next run goes on from there.\n";
}

std::string listProgressText(const std::string& type, int64_t written, int64_t total) {
  return "Writing the list of type " + type + ": " + std::to_string(written) + " of " +
         std::to_string(total) + " URLs";
}

std::string packProgressText(PackStep step, const std::string& type, int32_t zoom, int64_t done,
                             int64_t total, int64_t seconds) {
  return std::string(step == PackStep::measuring ? "Measuring " : "Packing ") + type + ", zoom " +
         std::to_string(zoom) + ": " + std::to_string(done) + " of " + std::to_string(total) +
         " tiles (" + std::to_string(percentDone(done, total)) + "%), " + elapsedText(seconds);
}

std::string fitProgressText(const std::string& text, size_t room) {
  if (text.size() <= room) return text;
  // The figures after the last ": " are what the line is for: the name
  // before them is shortened first.
  size_t colon = text.rfind(": ");
  if (colon == std::string::npos) return text.substr(0, room);
  std::string figures = text.substr(colon);
  // At least one byte of the name must fit; otherwise the name and the ": " both go and the
  // figures are cut from the right.
  if (figures.size() < room) return text.substr(0, room - figures.size()) + figures;
  return text.substr(colon + 2, room);
}

std::string progressDrawBytes(const std::string& prefix, size_t shownLength,
                              const std::string& text) {
  std::string bytes = "\r" + prefix + text;
  // With 8 bytes shown and 6 new ones, 2 blanks hide the old end.
  if (shownLength > text.size()) bytes.append(shownLength - text.size(), ' ');
  return bytes;
}

std::string progressClearBytes(const std::string& prefix, size_t shownLength) {
  return "\r" + prefix + std::string(shownLength, ' ') + "\r" + prefix;
}
