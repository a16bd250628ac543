/*
 * Parses colour texts, simulates dichromatic vision and measures how far apart two colours look.
 * Channels are first decoded from sRGB to linear light, since both the vision matrices and the
 * step to CIELAB work on linear values. seenAs encodes its result back to 8 bits, so it can be
 * passed on to colourDistance or lightness, which share labOf.
 */
#include "inspect/page_palette.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(uint8_t value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Clamps first, because a vision matrix can leave the range 0 to 1: pure red gives a deuteranope a
// linear blue of -0.01182, which becomes 0.
uint8_t encoded(double value) {
  const double c = std::min(1.0, std::max(0.0, value));
  const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(e * 255));
}

struct Lab {
  double l = 0;
  double a = 0;
  double b = 0;
};

Lab labOf(const Colour& colour) {
  const double r = linear(colour.red), g = linear(colour.green), b = linear(colour.blue);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  // The cube root applies above (6/29)^3, about 0.0089; below it a straight line takes over, which
  // meets the root there and keeps the slope finite near black.
  auto f = [](double t) {
    const double d = 6.0 / 29.0;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Writes to colour only after all six digits are read, so a failed parse leaves the caller's value
// as it was.
bool parseColour(const std::string& text, Colour* colour) {
  if (text.size() != 7 || text[0] != '#') return false;
  uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hexDigit(text[1 + 2 * i]), low = hexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    parts[i] = static_cast<uint8_t>(high * 16 + low);
  }
  *colour = {parts[0], parts[1], parts[2]};
  return true;
}

Colour seenAs(const Colour& colour, Vision vision) {
  // The rows of both matrices sum to 1 within rounding, so greys, white and black stay as they
  // are.
  static const double DEUTERANOPIA[3][3] = {{0.367322, 0.860646, -0.227968},
                                            {0.280085, 0.672501, 0.047413},
                                            {-0.011820, 0.042940, 0.968881}};
  static const double PROTANOPIA[3][3] = {{0.152286, 1.052583, -0.204868},
                                          {0.114503, 0.786281, 0.099216},
                                          {-0.003882, -0.048116, 1.051998}};
  // Returns before the matrix choice below, which takes whatever is not deuteranopia as
  // protanopia.
  if (vision == Vision::normal) return colour;
  const double(*m)[3] = vision == Vision::deuteranopia ? DEUTERANOPIA : PROTANOPIA;
  const double in[3] = {linear(colour.red), linear(colour.green), linear(colour.blue)};
  double out[3];
  for (int row = 0; row < 3; ++row)
    out[row] = m[row][0] * in[0] + m[row][1] * in[1] + m[row][2] * in[2];
  return {encoded(out[0]), encoded(out[1]), encoded(out[2])};
}

double colourDistance(const Colour& a, const Colour& b) {
  const Lab p = labOf(a), q = labOf(b);
  return std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) +
                   (p.b - q.b) * (p.b - q.b));
}

double lightness(const Colour& colour) { return labOf(colour).l; }
