/*
 * Builds the wording of the progress line and the bytes that put it on a terminal. The sentence
 * builders turn counts and seconds into text through the percentage and clock helpers; a sentence
 * can then be cut to the room there is and wrapped in draw bytes. No state is kept between calls,
 * so the caller has to remember the prefix and how many bytes are showing.
 */
#include "console/progress_text.h"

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

std::string fetchProgressText(const std::string& type, int64_t tried, int64_t total,
                              int64_t fetched, int64_t seconds) {
  return "Fetching " + type + ": " + std::to_string(tried) + " of " + std::to_string(total) +
         " URLs tried (" + std::to_string(percentDone(tried, total)) + "%), " +
         std::to_string(fetched) + " fetched, " + elapsedText(seconds);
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
