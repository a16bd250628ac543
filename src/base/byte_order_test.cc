/*
 * Checks the three shift readers against written-out values, including bytes with the top bit set,
 * which must not spread into higher bits, and a start one byte into the array.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteOrder, EveryByteInItsPlace) {
  // clang-format off
  const struct {
    const char* bytes;
    uint32_t big32, big16, little32;
  } CASES[] = {
      {"\x01\x02\x03\x04", 0x01020304u, 0x0102u, 0x04030201u},
      {"\xff\x00\x00\x80", 0xff000080u, 0xff00u, 0x800000ffu},  // no sign spreads
      {"\x80\xff\xff\xff", 0x80ffffffu, 0x80ffu, 0xffffff80u},
      {"\x00\x00\x00\x00", 0u, 0u, 0u},
      {"\xff\xff\xff\xff", 0xffffffffu, 0xffffu, 0xffffffffu},
  };
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.big32, bigEndian32(c.bytes)) << c.big32;
    EXPECT_EQ(c.big16, bigEndian16(c.bytes)) << c.big32;
    EXPECT_EQ(c.little32, littleEndian32(c.bytes)) << c.big32;
  }
}

TEST(ByteOrder, ReadsOnlyItsOwnBytes) {
  // A 32-bit read begun one byte early would take in aa, and one begun a byte late would take in
  // bb.
  const char BYTES[] = "\xaa\x12\x34\x56\x78\xbb";
  EXPECT_EQ(0x12345678u, bigEndian32(BYTES + 1));
  EXPECT_EQ(0x1234u, bigEndian16(BYTES + 1));
  EXPECT_EQ(0x78563412u, littleEndian32(BYTES + 1));
}

}  // namespace
