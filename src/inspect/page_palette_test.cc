/*
 * Checks the colour arithmetic against fixed values: simulated colours, distances and lightness,
 * and the texts the parser must refuse. The helpers turn texts into colours and back, so that the
 * cases and the failure messages can be written as "#rrggbb". Distances are taken between colours
 * already passed through seenAs, which is how a pair can be compared for different readers.
 */
#include "inspect/page_palette.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text that does not parse fails the test but does not stop it; the remaining cases still run.
Colour colour(const char* text) {
  Colour c;
  EXPECT_TRUE(parseColour(text, &c)) << text;
  return c;
}

std::string hex(const Colour& c) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t v : {c.red, c.green, c.blue}) {
    out += DIGITS[v >> 4];
    out += DIGITS[v & 15];
  }
  return out;
}

TEST(PagePaletteTest, ColoursAsADichromatSeesThem) {
  // Expected values from the published matrices, worked out apart.
  const struct {
    const char* colour;
    Vision vision;
    const char* seen;
  } CASES[] = {
      {"#ff0000", Vision::deuteranopia, "#a39000"}, {"#ff0000", Vision::protanopia, "#6d5f00"},
      {"#00ff00", Vision::deuteranopia, "#efd63a"}, {"#00ff00", Vision::protanopia, "#ffe500"},
      {"#d32f2f", Vision::deuteranopia, "#8b7c28"}, {"#2e7d32", Vision::protanopia, "#7f722a"},
      {"#e66100", Vision::deuteranopia, "#a89500"}, {"#e66100", Vision::normal, "#e66100"},
      {"#ffffff", Vision::deuteranopia, "#ffffff"}, {"#000000", Vision::protanopia, "#000000"},
  };
  for (const auto& c : CASES) {
    const Colour seen = seenAs(colour(c.colour), c.vision);
    const Colour want = colour(c.seen);
    // The differences of the three channels are summed and may reach 3 together, which leaves room
    // for rounding by one step in each.
    EXPECT_LE(std::abs(seen.red - want.red) + std::abs(seen.green - want.green) +
                  std::abs(seen.blue - want.blue),
              3)
        << c.colour << " seen " << hex(seen) << ", not " << c.seen;
  }
}

TEST(PagePaletteTest, DistancesAndTheColourTexts) {
  const struct {
    const char* a;
    const char* b;
    Vision vision;
    double low;
    double high;
  } CASES[] = {
      {"#ffffff", "#000000", Vision::normal, 99.9, 100.1},
      {"#808080", "#808080", Vision::normal, 0, 0.001},
      // Green and red of equal lightness: far apart, but close as a
      // deuteranope sees them.
      {"#2e7d32", "#d32f2f", Vision::normal, 100, 105},
      {"#2e7d32", "#d32f2f", Vision::deuteranopia, 16.5, 18.5},
  };
  for (const auto& c : CASES) {
    // With Vision::normal seenAs returns its input, so those rows measure the plain distance.
    const double d = colourDistance(seenAs(colour(c.a), c.vision), seenAs(colour(c.b), c.vision));
    EXPECT_GE(d, c.low) << c.a << " " << c.b;
    EXPECT_LE(d, c.high) << c.a << " " << c.b;
  }
  EXPECT_NEAR(100, lightness(colour("#FFFFFF")), 0.01);
  EXPECT_NEAR(0, lightness(colour("#000000")), 0.01);
  // Nonzero marker values: kept.red must still be 1 after each refused text.
  Colour kept = {1, 2, 3};
  // In order: empty, too short, too long, the # in the wrong place, a bad last digit, and a
  // leading blank.
  for (const char* bad : {"", "#12345", "#1234567", "123456#", "#12345g", " #123456"}) {
    EXPECT_FALSE(parseColour(bad, &kept)) << bad;
    EXPECT_EQ(1, kept.red) << bad;
  }
}

}  // namespace
