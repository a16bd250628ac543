// Hex and decimalValue over any text, each compared with a plain reference
// written from the conversion rules: any difference or sanitizer report aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/numbers.h"

namespace {

// The hexadecimal digit runs among the last eight characters, summed; the
// sum taken modulo 2^32 as two's complement.
int32_t referenceHex(const std::string& text) {
  std::string tail = text.size() > 8 ? text.substr(text.size() - 8) : text;
  uint32_t sum = 0;
  int place = 0;
  for (size_t i = tail.size(); i-- > 0;) {
    char c = tail[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) {
      place = 0;
      continue;
    }
    sum += static_cast<uint32_t>(digit) << (4 * place);
    ++place;
  }
  return static_cast<int32_t>(sum);
}

// White space as the C locale knows it, a sign, the digits; clamped.
int32_t referenceDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f' || text[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= INT64_C(2147483648)) magnitude = magnitude * 10 + (text[i] - '0');
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void check(bool ok, const char* what, const std::string& text, int32_t got, int32_t want) {
  if (ok) return;
  fprintf(stderr, "%s of %zu bytes gave %d, expected %d\n", what, text.size(), got, want);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int32_t hex = Hex(text);
  check(hex == referenceHex(text), "Hex", text, hex, referenceHex(text));
  int32_t decimal = decimalValue(text);
  check(decimal == referenceDecimal(text), "decimalValue", text, decimal, referenceDecimal(text));
  return 0;
}
