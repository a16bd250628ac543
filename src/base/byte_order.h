// Fixed-width fields of byte strings read by shifts, the same on any host.
// Part of base/, which knows nothing of tiles, jobs or wget.
#ifndef BASE_BYTE_ORDER_H_
#define BASE_BYTE_ORDER_H_

#include <cstdint>

// The 32-bit big-endian value at bytes[0..3].
inline uint32_t bigEndian32(const char* bytes) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

// The 16-bit big-endian value at bytes[0..1].
inline uint32_t bigEndian16(const char* bytes) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) << 8 | static_cast<uint32_t>(b[1]);
}

// The 32-bit little-endian value at bytes[0..3].
inline uint32_t littleEndian32(const char* bytes) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

#endif  // BASE_BYTE_ORDER_H_
