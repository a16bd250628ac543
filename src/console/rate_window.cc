/*
 * Differences between the newest and oldest kept running totals give the window's figures, 0 when
 * empty.
 */
#include "console/rate_window.h"

void RateWindow::add(int64_t ms, int64_t tiles, int64_t bytes) {
  // Span 30000, ms 40001: the cutoff is 10001, so a second sample at 10000 drops the first.
  samples_.push_back({ms, tiles, bytes});
  while (samples_.size() > 1 && samples_[1].ms <= ms - spanMs_) samples_.pop_front();
}

int64_t RateWindow::spanMs() const {
  return samples_.empty() ? 0 : samples_.back().ms - samples_.front().ms;
}

int64_t RateWindow::tiles() const {
  return samples_.empty() ? 0 : samples_.back().tiles - samples_.front().tiles;
}

int64_t RateWindow::bytes() const {
  return samples_.empty() ? 0 : samples_.back().bytes - samples_.front().bytes;
}
