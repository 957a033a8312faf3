#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/fatfs/file_system.h"

namespace sorbek::cleaner {

// Width of a text in the list's font, in twips.
using TwipsWidth = std::function<int(const std::string&)>;

// "  <number><unit> \t" with the unit KB, MB or GB; a number narrower than 196 twips gets
// a second tab so that it still reaches the next column.
std::string FormatSizeColumn(uint32_t bytes, const TwipsWidth& width);
// The number and unit only ("2KB", "3.3MB"), as the size column shows them.
std::string SizeText(uint32_t bytes);
// "mm/dd/yy" of a file time (the machine keeps local time as UTC); "??/??/??" when the
// time cannot be shown.
std::string FormatFileDate(platform::FileTime t);
// Pads a "m/d/yy" text to "mm/dd/yy".
std::string PadDate(std::string date);
// "1,234.5 MB" and "1.25 GB".
std::string FormatMegabytes(double bytes);
std::string FormatGigabytes(double bytes);
// The text after the last tab of a row (the whole row when it has none).
std::string LastLeaf(const std::string& row);
// `name` cut from the right until it and "..." fit `width` (the measure's unit).
std::string ShortenToWidth(const std::string& name, int width,
                           const std::function<int(const std::string&)>& measure);
// Whole days between two times by the calendar (b's day minus a's day).
int64_t DaysBetween(platform::FileTime a, platform::FileTime b);

}  // namespace sorbek::cleaner
