#pragma once
#include <cstdint>

namespace sorbek::toolkit {

// A colour as 0xRRGGBB.
using Colour = uint32_t;

constexpr Colour Rgb(int r, int g, int b) {
  return (static_cast<Colour>(r & 0xFF) << 16) | (static_cast<Colour>(g & 0xFF) << 8) |
         static_cast<Colour>(b & 0xFF);
}
constexpr int RedOf(Colour c) { return (c >> 16) & 0xFF; }
constexpr int GreenOf(Colour c) { return (c >> 8) & 0xFF; }
constexpr int BlueOf(Colour c) { return c & 0xFF; }

constexpr Colour kBlack = Rgb(0, 0, 0);
constexpr Colour kWhite = Rgb(255, 255, 255);
constexpr Colour kButtonFace = Rgb(192, 192, 192);

// The standard 16-colour palette, entry 0 (black) to 15 (white).
Colour StandardColour(int index);

}  // namespace sorbek::toolkit
