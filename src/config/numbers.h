// Number conversions: those of the configuration lookups, which never fail.
// The strict readings of a decimal number are base/decimal.h.
#ifndef CONFIG_NUMBERS_H_
#define CONFIG_NUMBERS_H_

#include <cstdint>
#include <string>

// Sum of the lower-case hexadecimal digit runs among the last eight
// characters; any other character resets the place to 0.
int32_t Hex(const std::string& text);

// Decimal conversion as atoi does it, clamped to the int32 range.
int32_t decimalValue(const std::string& text);

#endif  // CONFIG_NUMBERS_H_
