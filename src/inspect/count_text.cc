/*
 * Formats counts and byte amounts with integer arithmetic alone, so the rounding is exact.
 */
#include "inspect/count_text.h"

std::string groupedNumber(int64_t value) {
  const std::string digits = std::to_string(value);
  const size_t sign = value < 0 ? 1 : 0;
  std::string text = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    // In 1048320 the commas fall where six and three digits are left; i > sign keeps one from
    // leading.
    if (i > sign && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string humanBytes(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  int64_t scale = 1000;
  // The next unit while the value, rounded to tenths, reaches 1000 in this one.
  while (unit < 5 && (static_cast<__int128>(bytes) * 10 + scale / 2) / scale >= 10000) {
    ++unit;
    scale *= 1000;
  }
  // 1650 gives (16500 + 500) / 1000 = 17 tenths, "1.7 kB"; 128 bits hold ten times INT64_MAX.
  const int64_t tenths =
      static_cast<int64_t>((static_cast<__int128>(bytes) * 10 + scale / 2) / scale);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[unit];
}

std::string countText(int64_t count, const char* one, const char* many) {
  return groupedNumber(count) + " " + (count == 1 ? one : many);
}
