// Counts and byte amounts as tessera-inspect's texts write them for people:
// thousands separators, and bytes in a unit of 1000. Pure.
#ifndef INSPECT_COUNT_TEXT_H_
#define INSPECT_COUNT_TEXT_H_

#include <cstdint>
#include <string>

// "1,048,320": the decimal digits in groups of three.
std::string groupedNumber(int64_t value);

// A byte count in a human unit: "221 bytes", "1.6 kB", "12.6 GB"; units of
// 1000 (kB, MB, GB, TB), one decimal rounded half up.
std::string humanBytes(int64_t bytes);

// groupedNumber(count), a blank and `one` when count is 1, else `many`.
std::string countText(int64_t count, const char* one, const char* many);

#endif  // INSPECT_COUNT_TEXT_H_
