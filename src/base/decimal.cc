/*
 * Checks the characters of a text by hand before relying on its value, so that signs, blanks and
 * exponents outside the grammar are refused, and writes the result only after the last check has
 * passed.
 */
#include "base/decimal.h"

#include <charconv>

bool wholeDecimal(const std::string& text, int32_t* value) {
  size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  int64_t number = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    number = number * 10 + (text[at] - '0');
    // Stops long input before int64 can overflow. 2^31 itself passes because -2147483648 needs it;
    // without the minus sign the INT32_MAX check refuses it.
    if (number > (int64_t{1} << 31)) return false;
  }
  if (text[0] == '-') number = -number;
  if (number > INT32_MAX || number < INT32_MIN) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

bool plainDecimal(const std::string& text, double* value) {
  size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return false;
  if (at < text.size() && text[at] == '.') {
    const size_t fraction = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == fraction) return false;
  }
  if (at != text.size()) return false;
  // from_chars reads the same text whatever the locale, rounded to nearest.
  double number = 0;
  const char* end = text.data() + text.size();
  std::from_chars_result result =
      std::from_chars(text.data(), end, number, std::chars_format::fixed);
  // Well-formed digits can still be too large for a double, and then ec is set.
  if (result.ec != std::errc() || result.ptr != end) return false;
  *value = number;
  return true;
}
