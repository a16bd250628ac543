// The live progress line on standard error. It is drawn only when standard
// error is a terminal (and this process is not in the background of its
// terminal); otherwise nothing is ever written to standard error. Standard
// output text goes through writeOutput, which takes the line off the screen
// first, so the two streams never share a line.
#ifndef CONSOLE_PROGRESS_LINE_H_
#define CONSOLE_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Whether standard error is a terminal, decided once per run.
bool progressEnabled();

// Flushes standard output, then draws text in place of the line shown (cut
// to the terminal's width). Does nothing when progress is not enabled.
void showProgress(const std::string& text);

// Columns the line would have now, after standard output's part of the
// terminal's line; 0 when progress is not enabled.
size_t progressRoom();

// Takes the line off the screen, if one is shown.
void clearProgress();

// Takes the line off the screen and writes a whole line of text (ended by
// its line end) to standard error, on a line of its own. Does nothing when
// progress is not enabled.
void writeNote(const std::string& text);

// Clears the line, then writes text to standard output (buffered as stdout
// is; nothing is flushed). When standard output is the same terminal, the
// part of its line already written is kept and the progress line is drawn
// after it.
void writeOutput(const std::string& text);

// Time since a task began, and when its line is due to be redrawn.
class ProgressTimer {
 public:
  ProgressTimer();
  int64_t elapsedSeconds() const;
  int64_t elapsedMs() const;
  // True when intervalMs have passed since the last time it returned true
  // (or since the start).
  bool due(int intervalMs);

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDue_;
};

#endif  // CONSOLE_PROGRESS_LINE_H_
