// Number conversions: those of the configuration lookups, which never fail,
// and the strict one for the degrees of an area. The strict reading of a
// command line's or a file name's whole number is base/decimal.h.
#ifndef CONFIG_NUMBERS_H_
#define CONFIG_NUMBERS_H_

#include <cstdint>
#include <string>

// Sum of the lower-case hexadecimal digit runs among the last eight
// characters; any other character resets the place to 0.
int32_t Hex(const std::string& text);

// Decimal conversion as atoi does it, clamped to the int32 range.
int32_t decimalValue(const std::string& text);

// A plain decimal number: an optional minus sign, digits, and optionally a
// point followed by digits; nothing else (no blank, plus sign, exponent or
// comma), whatever the locale. The nearest double to it; false, leaving
// *value untouched, for any other text.
bool plainDecimal(const std::string& text, double* value);

#endif  // CONFIG_NUMBERS_H_
