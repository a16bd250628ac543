#include "console/rate_window.h"

#include <gtest/gtest.h>

TEST(RateWindow, KeepsTheLastSpan) {
  RateWindow window(30000);
  EXPECT_EQ(0, window.spanMs());
  EXPECT_EQ(0, window.tiles());
  window.add(0, 0, 0);
  EXPECT_EQ(0, window.spanMs());
  window.add(10000, 40, 4000);
  window.add(20000, 60, 6000);
  EXPECT_EQ(20000, window.spanMs());
  EXPECT_EQ(60, window.tiles());
  EXPECT_EQ(6000, window.bytes());
  // Exactly the span: the first sample still starts it.
  window.add(30000, 90, 9000);
  EXPECT_EQ(30000, window.spanMs());
  EXPECT_EQ(90, window.tiles());
  // One step past: the window starts from the newest sample at or before 30 s ago.
  window.add(40001, 100, 9500);
  EXPECT_EQ(30001, window.spanMs());
  EXPECT_EQ(60, window.tiles());
  EXPECT_EQ(5500, window.bytes());
  // A long pause: only the sample before it and the new one remain.
  window.add(200000, 100, 9500);
  EXPECT_EQ(159999, window.spanMs());
  EXPECT_EQ(0, window.tiles());
}
