#include "package/pack_stop.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

void (*handlerOf(int number))(int) {
  struct sigaction current;
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

// Each signal is noted while the object lives, and its disposition comes
// back afterwards; the note stays until the next object is made.
TEST(PackStop, SignalsAreNotedWhileTheObjectLives) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    void (*before)(int) = std::signal(number, SIG_DFL);
    {
      StopSignals stop;
      EXPECT_FALSE(stopRequested()) << number;
      ASSERT_EQ(0, raise(number));
      EXPECT_EQ(number, stopSignal());
      EXPECT_TRUE(stopRequested());
    }
    EXPECT_EQ(SIG_DFL, handlerOf(number)) << number;
    EXPECT_EQ(number, stopSignal());
    std::signal(number, before);
  }
  StopSignals cleared;
  EXPECT_EQ(0, stopSignal());
}

// A signal ignored before, as under nohup, stays ignored and is not noted.
TEST(PackStop, IgnoredSignalStaysIgnored) {
  void (*before)(int) = std::signal(SIGHUP, SIG_IGN);
  {
    StopSignals stop;
    EXPECT_EQ(SIG_IGN, handlerOf(SIGHUP));
    ASSERT_EQ(0, raise(SIGHUP));
    EXPECT_EQ(0, stopSignal());
  }
  EXPECT_EQ(SIG_IGN, handlerOf(SIGHUP));
  std::signal(SIGHUP, before);
}

}  // namespace
