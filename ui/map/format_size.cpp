/*
 * Turns a sector count into a short size text, picking KB, MB or GB by magnitude and dropping
 * decimals as the megabyte figure grows.
 */
#include "ui/map/format_size.h"

#include <cstdio>

namespace sorbek::map {

namespace {
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Half the sector count in kilobytes: whole numbers bare, halves with ".5".
std::string HalfSectorsAsKb(int64_t sectors) {
  int64_t whole = sectors / 2;
  bool half = sectors % 2 != 0;
  std::string text;
  // Division truncates toward zero, so -1 leaves whole at 0 and loses its sign; adding it here
  // gives "-.5".
  if (sectors < 0 && whole == 0) text = "-";
  if (whole != 0) text += std::to_string(whole);
  if (half) text += ".5";
  return text;
}
}  // namespace

std::string FormatSize(int64_t sectors) {
  double mb = static_cast<double>(sectors) / 2048.0;
  if (mb < 1) {
    if (sectors == 0) return ".0KB";
    if (sectors == 1) return ".5KB";
    return HalfSectorsAsKb(sectors) + "KB";
  }
  if (mb < 10) return Fixed(mb, 2) + "MB";
  if (mb < 100) return Fixed(mb, 1) + "MB";
  if (mb < 1024) return Fixed(mb, 0) + "MB";
  return Fixed(mb / 1000.0, 2) + "GB";
}

}  // namespace sorbek::map
