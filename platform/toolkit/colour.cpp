/*
 * Maps a palette number to one of sixteen fixed colours.
 */
#include "platform/toolkit/colour.h"

namespace sorbek::toolkit {

Colour StandardColour(int index) {
  static constexpr Colour kPalette[16] = {
      Rgb(0, 0, 0),       Rgb(0, 0, 128),   Rgb(0, 128, 0),   Rgb(0, 128, 128),
      Rgb(128, 0, 0),     Rgb(128, 0, 128), Rgb(128, 128, 0), Rgb(192, 192, 192),
      Rgb(128, 128, 128), Rgb(0, 0, 255),   Rgb(0, 255, 0),   Rgb(0, 255, 255),
      Rgb(255, 0, 0),     Rgb(255, 0, 255), Rgb(255, 255, 0), Rgb(255, 255, 255)};
  // Only the low four bits count, so 16 gives entry 0 and -1 gives entry 15.
  return kPalette[index & 15];
}

}  // namespace sorbek::toolkit
