#include "package/endianness.h"

#include <cstring>

bool Endianness::littleEndian() {
  int one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

int32_t Endianness::reverseInt(int32_t value) {
  // Shifts on the unsigned bits, each piece masked to one byte, so the sign
  // bit of a negative value never spreads.
  uint32_t bits = static_cast<uint32_t>(value);
  uint32_t reversed = ((bits >> 24) & 0x000000ffu) + ((bits >> 8) & 0x0000ff00u) +
                      ((bits << 8) & 0x00ff0000u) + ((bits << 24) & 0xff000000u);
  int32_t result;
  std::memcpy(&result, &reversed, sizeof result);
  return result;
}
