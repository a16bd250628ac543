// The strict reading of a whole decimal number, as a command line or a file
// name spells one. Part of base/: it knows nothing of tiles, jobs or wget.
#ifndef BASE_DECIMAL_H_
#define BASE_DECIMAL_H_

#include <cstdint>
#include <string>

// A whole decimal number within int32: an optional minus sign and digits,
// nothing else. Returns false, leaving *value untouched, for any other text.
bool wholeDecimal(const std::string& text, int32_t* value);

#endif  // BASE_DECIMAL_H_
