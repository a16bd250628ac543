// The rate of a download over its last half minute, from totals sampled now
// and then. Pure: the times are given, no clock is read.
#ifndef CONSOLE_RATE_WINDOW_H_
#define CONSOLE_RATE_WINDOW_H_

#include <cstdint>
#include <deque>

class RateWindow {
 public:
  // spanMs: the longest span the window covers.
  explicit RateWindow(int64_t spanMs) : spanMs_(spanMs) {}

  // The totals so far (tiles done, bytes fetched) at time ms; times do not
  // go back. Samples older than the span are dropped, all but the newest of
  // them, which the window's span starts from.
  void add(int64_t ms, int64_t tiles, int64_t bytes);

  // From the window's first sample to its last: the time, and what was done.
  int64_t spanMs() const;
  int64_t tiles() const;
  int64_t bytes() const;

 private:
  struct Sample {
    int64_t ms, tiles, bytes;
  };
  int64_t spanMs_;
  std::deque<Sample> samples_;
};

#endif  // CONSOLE_RATE_WINDOW_H_
