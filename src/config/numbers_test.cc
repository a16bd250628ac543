#include "config/numbers.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

const int32_t INT_MAX32 = std::numeric_limits<int32_t>::max();
const int32_t INT_MIN32 = std::numeric_limits<int32_t>::min();

// In 0x1a the a gives 10 and the 1 gives 16; the x resets the place and the 0 before it adds
// nothing.
TEST(Hex, DigitRunsOfTheLastEightCharacters) {
  const struct {
    const char* text;
    int32_t expected;
  } CASES[] = {
      {"", 0},
      {"ff", 255},
      {"0x1a", 26},
      {"1a", 26},
      {"1x2", 3},           // two runs: 1 and 2
      {"1A", 1},            // upper case separates
      {"FF", 0},
      {"a-b", 21},          // 10 + 11
      {"f0abcdef0", 0x0abcdef0},  // only the last eight count
      {"7fffffff", INT_MAX32},
      {"80000000", INT_MIN32},  // wraps to two's complement
      {"ffffffff", -1},
      {"fffffffe", -2},
      {"  12", 18},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.expected, Hex(c.text)) << c.text;
}

// A sign must touch its digits: "- 5" stops at the blank with nothing read.
TEST(DecimalValue, AsAtoiClampedToInt32) {
  const struct {
    const char* text;
    int32_t expected;
  } CASES[] = {
      {"", 0},
      {"42", 42},
      {"12abc", 12},
      {"abc", 0},
      {"-5", -5},
      {"+7", 7},
      {" \t\n\v\f\r42", 42},
      {"- 5", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", INT_MAX32},
      {"2147483648", INT_MAX32},
      {"-2147483648", INT_MIN32},
      {"-2147483649", INT_MIN32},
      {"99999999999999999999999", INT_MAX32},
      {"-99999999999999999999999", INT_MIN32},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.expected, decimalValue(c.text)) << c.text;
}

}  // namespace
