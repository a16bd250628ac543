#include "base/decimal.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

const int32_t INT_MAX32 = std::numeric_limits<int32_t>::max();
const int32_t INT_MIN32 = std::numeric_limits<int32_t>::min();

TEST(WholeDecimal, DigitsAndASignOnly) {
  const struct {
    const char* text;
    bool accepted;
    int32_t value;
  } CASES[] = {
      {"14", true, 14},           {"-3", true, -3},          {"007", true, 7},
      {"2147483647", true, INT_MAX32}, {"-2147483648", true, INT_MIN32},
      {"2147483648", false, 0},   {"-2147483649", false, 0}, {"99999999999", false, 0},
      {"", false, 0},             {"-", false, 0},           {"+1", false, 0},
      {" 1", false, 0},           {"1x", false, 0},          {"0x10", false, 0},
  };
  for (const auto& c : CASES) {
    int32_t value = 42;
    EXPECT_EQ(c.accepted, wholeDecimal(c.text, &value)) << c.text;
    EXPECT_EQ(c.accepted ? c.value : 42, value) << c.text;
  }
}

}  // namespace
