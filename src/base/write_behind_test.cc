#include "base/write_behind.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "util/test_util.h"

namespace {

std::string contentsOf(int fd, int64_t upTo = 1 << 10) {
  std::string bytes, reason;
  EXPECT_TRUE(readRange(fd, 0, upTo, &bytes, &reason)) << reason;
  return bytes;
}

// Buffers handed over in turn land at their offsets, in the order handed
// over (a later one over an earlier), each given back as a fresh buffer of
// the same size; wait() has every byte written before it returns.
TEST(WriteBehind, WritesEachBufferAtItsOffsetInTurn) {
  ScratchDir dir;
  int fd = open((dir / "f").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_LE(0, fd);
  std::string expected;
  {
    WriteBehind behind;
    std::vector<char> buffer(8);
    std::string reason;
    // clang-format off
    const struct { const char* bytes; int64_t offset; } WRITES[] = {
        {"abcdefgh", 0}, {"ijklmnop", 8}, {"QRS", 13}, {"tu", 16}, {"", 18}, {"vw", 18},
    };
    // clang-format on
    for (const auto& w : WRITES) {
      const std::string bytes = w.bytes;
      std::copy(bytes.begin(), bytes.end(), buffer.begin());
      ASSERT_TRUE(behind.write(fd, &buffer, bytes.size(), w.offset, &reason)) << reason;
      EXPECT_EQ(8u, buffer.size());
      if (expected.size() < w.offset + bytes.size()) expected.resize(w.offset + bytes.size());
      expected.replace(static_cast<size_t>(w.offset), bytes.size(), bytes);
    }
    ASSERT_TRUE(behind.wait(&reason)) << reason;
    EXPECT_EQ(expected, contentsOf(fd));
    // A buffer of another size: what comes back is of that size. Large, so
    // that a wait that returned early would find it unwritten.
    std::vector<char> large(16 << 20, 'z');
    ASSERT_TRUE(behind.write(fd, &large, large.size(), 0, &reason)) << reason;
    EXPECT_EQ(size_t{16} << 20, large.size());
    ASSERT_TRUE(behind.wait(&reason)) << reason;
    EXPECT_TRUE(std::string(16 << 20, 'z') == contentsOf(fd, 16 << 20)) << "not written whole";
    ASSERT_TRUE(behind.write(fd, &large, 3, 16 << 20, &reason)) << reason;
  }
  // Its end waits for the last write.
  EXPECT_EQ((16u << 20) + 3, contentsOf(fd, 17 << 20).size());
  close(fd);
}

// A failed write is reported once, by the next hand-over or wait, with the
// system's reason; what is handed over later is written again.
TEST(WriteBehind, AFailedWriteIsReportedOnceWithItsReason) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  for (const bool byWait : {true, false}) {
    SCOPED_TRACE(byWait ? "reported by wait" : "reported by the next write");
    WriteBehind behind;
    std::vector<char> buffer(4, 'x');
    std::string reason;
    ASSERT_TRUE(behind.write(full, &buffer, 4, 0, &reason));
    if (byWait) {
      EXPECT_FALSE(behind.wait(&reason));
    } else {
      EXPECT_FALSE(behind.write(full, &buffer, 4, 0, &reason));
    }
    EXPECT_EQ("No space left on device", reason);
    EXPECT_TRUE(behind.wait(&reason));
  }
  close(full);

  // A file grown past the size limit fails the write, without a signal
  // ending the process: the caller's ignored SIGXFSZ holds for the thread.
  ScratchDir dir;
  int fd = open((dir / "f").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_LE(0, fd);
  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  struct rlimit small = before;
  small.rlim_cur = 4;
  void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  {
    WriteBehind behind;
    std::vector<char> buffer(8, 'y');
    std::string reason;
    ASSERT_TRUE(behind.write(fd, &buffer, 8, 4, &reason));
    EXPECT_FALSE(behind.wait(&reason));
    EXPECT_EQ("File too large", reason);
  }
  EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
  signal(SIGXFSZ, handler);
  close(fd);
}

}  // namespace
