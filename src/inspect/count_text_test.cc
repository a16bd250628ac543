/*
 * Checks the two number formatters against tables of values and expected texts, chosen around the
 * points where a comma, a plural or a larger unit begins.
 */
#include "inspect/count_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(CountText, GroupedNumbers) {
  const struct {
    int64_t value;
    const char* text;
  } CASES[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {47, "47"},
      {1048320, "1,048,320"},
      {-1234567, "-1,234,567"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
  };
  // The formatter returns a std::string, so this compares characters, not pointers.
  for (const auto& c : CASES) EXPECT_EQ(c.text, groupedNumber(c.value)) << c.value;
}

// INT64_MAX is here because ten times it does not fit in 64 bits.
TEST(CountText, HumanBytes) {
  const struct {
    int64_t bytes;
    const char* text;
  } CASES[] = {
      {0, "0 bytes"},           {1, "1 byte"},
      {999, "999 bytes"},       {1000, "1.0 kB"},
      {1631, "1.6 kB"},         {1650, "1.7 kB"},    // half up
      {999949, "999.9 kB"},     {999950, "1.0 MB"},  // rounds to 1000.0 kB: the next unit
      {12600000000, "12.6 GB"}, {80717590528, "80.7 GB"},
      {INT64_MAX, "9.2 EB"},
  };
  for (const auto& c : CASES) EXPECT_EQ(c.text, humanBytes(c.bytes)) << c.bytes;
}

}  // namespace
