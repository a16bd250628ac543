#include "config/numbers.h"

#include <cstddef>

namespace {

// The int32 with the same low 32 bits as `bits` (two's complement).
int32_t wrapToInt32(uint32_t bits) {
  if (bits <= 0x7FFFFFFFu) return static_cast<int32_t>(bits);
  return static_cast<int32_t>(static_cast<int64_t>(bits) - 0x100000000LL);
}

}  // namespace

int32_t Hex(const std::string& text) {
  size_t first = text.size() > 8 ? text.size() - 8 : 0;
  uint32_t sum = 0;
  int place = 0;
  for (size_t i = text.size(); i > first; --i) {
    char c = text[i - 1];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      place = 0;  // upper-case letters too: the next digit to the left has place 0
      continue;
    }
    sum += digit << (4 * place);  // at most eight places: the sum stays below 2^32
    ++place;
  }
  return wrapToInt32(sum);
}

int32_t decimalValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Beyond the int32 range the magnitude is held at 2^31 and the result clamped.
  const int64_t cap = 0x80000000LL;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > cap) magnitude = cap;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude > 0x7FFFFFFFLL ? 0x7FFFFFFFLL : magnitude);
}
