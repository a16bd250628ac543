/*
 * Checks the byte reversal against fixed byte patterns, then the byte-order test and the
 * conditional reversal by copying values into byte buffers. The expectations hold on a
 * little-endian and a big-endian host alike; only the last check of the last test branches on the
 * host.
 */
#include "package/endianness.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// The int whose bytes, most significant first, are b0 b1 b2 b3.
int32_t fromBytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  // The arguments are unsigned, so a top byte of 0x80 or more can be shifted into the sign
  // position without signed overflow.
  uint32_t bits = (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  int32_t value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(Endianness, ReverseIntSwapsTheFourBytes) {
  // The row with only the sign byte set expects 255: a right shift that spread the sign would give
  // -1 instead.
  const struct {
    const char* label;
    int32_t value;
    int32_t expected;
  } CASES[] = {
      {"12 34 56 78", fromBytes(0x12, 0x34, 0x56, 0x78), fromBytes(0x78, 0x56, 0x34, 0x12)},
      {"zero", 0, 0},
      {"minus one", -1, -1},
      {"sign byte only", fromBytes(0xff, 0, 0, 0), 255},
      {"low byte 80", 0x80, fromBytes(0x80, 0, 0, 0)},
      {"one", 1, 1 << 24},
      {"largest", 2147483647, fromBytes(0xff, 0xff, 0xff, 0x7f)},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(c.expected, Endianness::reverseInt(c.value)) << c.label;
    // Reversing twice must give the start value back, as the same function serves both directions.
    EXPECT_EQ(c.value, Endianness::reverseInt(Endianness::reverseInt(c.value))) << c.label;
  }
}

TEST(Endianness, LittleEndianMatchesTheHost) {
  uint32_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  EXPECT_EQ(first == 1, Endianness::littleEndian());
}

TEST(Endianness, ReverseIntIfLEPutsTheMostSignificantByteFirst) {
  const struct {
    int32_t value;
    // Rows containing zero bytes pass the length 4, since a plain literal would end at its first
    // zero.
    std::string bytes;
  } CASES[] = {
      {1, std::string("\0\0\0\x01", 4)},
      {1024, std::string("\0\0\x04\0", 4)},
      {0x12345678, "\x12\x34\x56\x78"},
      {-2, "\xff\xff\xff\xfe"},
  };
  for (const auto& c : CASES) {
    int32_t stored = Endianness::reverseIntIfLE(c.value);
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &stored, 4);
    EXPECT_EQ(c.bytes, bytes) << c.value;
    EXPECT_EQ(c.value, Endianness::reverseIntIfLE(stored)) << c.value;
  }
  if (Endianness::littleEndian()) {
    EXPECT_EQ(1 << 24, Endianness::reverseIntIfLE(1));
  } else {
    EXPECT_EQ(1, Endianness::reverseIntIfLE(1));
  }
}

}  // namespace
