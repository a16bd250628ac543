// The strict readings of a decimal number: a whole one, as a command line or
// a file name spells one, and one with a fraction, as the degrees of an area.
// Part of base/: it knows nothing of tiles, jobs or wget.
#ifndef BASE_DECIMAL_H_
#define BASE_DECIMAL_H_

#include <cstdint>
#include <string>

// A whole decimal number within int32: an optional minus sign and digits,
// nothing else. Returns false, leaving *value untouched, for any other text.
bool wholeDecimal(const std::string& text, int32_t* value);

// A plain decimal number: an optional minus sign, digits, and optionally a
// point followed by digits; nothing else (no blank, plus sign, exponent or
// comma), whatever the locale. The nearest double to it; false, leaving
// *value untouched, for any other text.
bool plainDecimal(const std::string& text, double* value);

#endif  // BASE_DECIMAL_H_
