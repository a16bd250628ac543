#include "console/progress_line.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/file_io.h"
#include "console/progress_text.h"

namespace {

struct TerminalLine {
  bool enabled = false;
  bool sharedWithOutput = false;  // standard output is the same terminal
  std::string outputTail;         // standard output written since its last line end
  bool shown = false;
  std::string prefix;  // the output tail the shown line was drawn after
  size_t shownLength = 0;
};

bool sameTerminal(int a, int b) {
  struct stat first;
  struct stat second;
  return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

TerminalLine& line() {
  static TerminalLine terminal = [] {
    TerminalLine made;
    made.enabled = isatty(STDERR_FILENO) == 1;
    made.sharedWithOutput = made.enabled && sameTerminal(STDOUT_FILENO, STDERR_FILENO);
    return made;
  }();
  return terminal;
}

// A background job writing to its terminal would be stopped, or would
// scribble over the shell's line; it shows nothing.
bool inForeground() {
  pid_t foreground = tcgetpgrp(STDERR_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

// Columns of the terminal; 80 when it does not say.
size_t terminalWidth() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// Columns after the prefix, the last one left free so that the terminal
// never wraps; 0 when the prefix fills the line.
size_t roomAfter(const std::string& prefix) {
  size_t width = terminalWidth();
  return prefix.size() + 1 < width ? width - prefix.size() - 1 : 0;
}

// Writes everything, or gives up quietly: the line is a courtesy.
void writeError(const std::string& bytes) { (void)writeAll(STDERR_FILENO, bytes, nullptr); }

}  // namespace

bool progressEnabled() { return line().enabled; }

void showProgress(const std::string& text) {
  TerminalLine& terminal = line();
  if (!terminal.enabled) return;
  std::fflush(stdout);
  if (!inForeground()) return;
  std::string prefix = terminal.sharedWithOutput ? terminal.outputTail : "";
  // When standard output has already filled the line, nothing is drawn.
  size_t room = roomAfter(prefix);
  if (room == 0) return;
  std::string fitted = fitProgressText(text, room);
  if (terminal.shown && terminal.prefix != prefix) clearProgress();
  // The blanks over a longer earlier text stop at the terminal's width now,
  // which may have narrowed since.
  size_t shownLength = terminal.shown ? std::min(terminal.shownLength, room) : 0;
  writeError(progressDrawBytes(prefix, shownLength, fitted));
  terminal.shown = true;
  terminal.prefix = prefix;
  terminal.shownLength = fitted.size() > shownLength ? fitted.size() : shownLength;
}

size_t progressRoom() {
  const TerminalLine& terminal = line();
  if (!terminal.enabled) return 0;
  return roomAfter(terminal.sharedWithOutput ? terminal.outputTail : "");
}

void clearProgress() {
  TerminalLine& terminal = line();
  if (!terminal.shown) return;
  // In the background the line is the shell's now; it is left alone.
  size_t room = roomAfter(terminal.prefix);
  if (inForeground() && room > 0) {
    writeError(progressClearBytes(terminal.prefix, std::min(terminal.shownLength, room)));
  }
  terminal.shown = false;
  terminal.shownLength = 0;
}

void writeNote(const std::string& text) {
  TerminalLine& terminal = line();
  if (!terminal.enabled) return;
  clearProgress();
  std::fflush(stdout);
  if (!inForeground()) return;
  // After standard output's part of a line the note starts a line of its own.
  if (terminal.sharedWithOutput && !terminal.outputTail.empty()) {
    writeError("\n");
    terminal.outputTail.clear();
  }
  writeError(text);
}

void writeOutput(const std::string& text) {
  TerminalLine& terminal = line();
  clearProgress();
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!terminal.sharedWithOutput) return;
  size_t end = text.rfind('\n');
  if (end == std::string::npos) {
    terminal.outputTail += text;
  } else {
    terminal.outputTail = text.substr(end + 1);
  }
}

ProgressTimer::ProgressTimer() : start_(std::chrono::steady_clock::now()), lastDue_(start_) {}

int64_t ProgressTimer::elapsedSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

int64_t ProgressTimer::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

bool ProgressTimer::due(int intervalMs) {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (now - lastDue_ < std::chrono::milliseconds(intervalMs)) return false;
  lastDue_ = now;
  return true;
}
