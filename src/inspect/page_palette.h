// The colours of the coverage page and how a reader with a red-green colour
// vision deficiency sees them: a simulation of deuteranopia and protanopia
// and a distance between colours as seen. Pure arithmetic.
#ifndef INSPECT_PAGE_PALETTE_H_
#define INSPECT_PAGE_PALETTE_H_

#include <cstdint>
#include <string>

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

enum class Vision { normal, deuteranopia, protanopia };

// The colour of "#rrggbb" (six hexadecimal digits); false when it is none.
bool parseColour(const std::string& text, Colour* colour);

// The colour as a reader of that vision sees it: full-severity dichromacy
// after Machado, Oliveira and Fernandes (2009), applied to linear sRGB.
Colour seenAs(const Colour& colour, Vision vision);

// The CIE 1976 colour difference (Delta E) of the two colours in CIELAB
// (D65). About 2.3 is just noticeable; 20 and more tells apart at a glance.
double colourDistance(const Colour& a, const Colour& b);

// The CIELAB lightness L* of the colour, 0 (black) to 100 (white).
double lightness(const Colour& colour);

#endif  // INSPECT_PAGE_PALETTE_H_
