/*
 * Runs both decimal readers over tables of accepted and refused spellings. Each case starts from a
 * value of 42, which must survive a refusal and give way to the parsed number otherwise, so the
 * return value and the output are checked together. The integer table stands on both edges of
 * int32, the other one on forms a looser parser would take, such as exponents, hex and inf.
 */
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

TEST(PlainDecimal, DigitsASignAndAPointOnly) {
  // clang-format off
  const struct {
    const char* text;
    bool accepted;
    double value;
  } CASES[] = {
      {"14.22", true, 14.22},   {"-0.5", true, -0.5},     {"180", true, 180},
      {"007.250", true, 7.25},  {"-180.000", true, -180}, {"0", true, 0},
      {"85.0511287798", true, 85.0511287798},
      {"", false, 0},           {"-", false, 0},          {"+1", false, 0},
      {".5", false, 0},         {"5.", false, 0},         {"1,5", false, 0},
      {" 1", false, 0},         {"1 ", false, 0},         {"1e3", false, 0},
      {"0x10", false, 0},       {"inf", false, 0},        {"nan", false, 0},
      {"1.2.3", false, 0},      {"--1", false, 0},        {"1-", false, 0},
  };
  // clang-format on
  for (const auto& c : CASES) {
    double value = 42;
    EXPECT_EQ(c.accepted, plainDecimal(c.text, &value)) << c.text;
    // Compared exactly, without a tolerance, since the reader promises the nearest double, which
    // is also what the literal stands for.
    EXPECT_EQ(c.accepted ? c.value : 42, value) << c.text;
  }
}

}  // namespace
