// Byte order of 32-bit fields: packages store them big-endian.
#ifndef PACKAGE_ENDIANNESS_H_
#define PACKAGE_ENDIANNESS_H_

#include <cstdint>

class Endianness {
 public:
  Endianness() = delete;
  static bool littleEndian();
  static int32_t reverseInt(int32_t value);
  // Host order to big-endian and back.
  static int32_t reverseIntIfLE(int32_t value) {
    return littleEndian() ? reverseInt(value) : value;
  }
};

#endif  // PACKAGE_ENDIANNESS_H_
