/*
 * Turns byte counts, file times and names into the short texts shown in list rows and summaries.
 * Sizes come in two forms: SizeText works in whole numbers and cuts the decimals off, while the
 * megabyte and gigabyte texts go through Grouped, which rounds and adds separators. Dates are
 * worked out by integer arithmetic from the file time. The functions share no state and can be
 * called in any order.
 */
#include "cleaner/row_format.h"

#include <cstdio>

namespace sorbek::cleaner {

namespace {

constexpr uint64_t kTicksPerDay = 864000000000ull;

// Thousands separated by ",", `decimals` digits after the point.
std::string Grouped(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  const size_t point = s.find('.');
  std::string whole = s.substr(0, point == std::string::npos ? s.size() : point);
  const std::string rest = point == std::string::npos ? "" : s.substr(point);
  std::string out;
  // Length of the leading group, 1 to 3 digits: "1234567" gives 1, so commas fall before indexes 1
  // and 4 and the result is "1,234,567".
  const size_t first = whole.size() % 3 == 0 ? 3 : whole.size() % 3;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i >= first && (i - first) % 3 == 0) out += ',';
    out += whole[i];
  }
  return out + rest;
}

}  // namespace

std::string SizeText(uint32_t bytes) {
  // Rounds up, so 1 byte shows as 1KB and 0 bytes as 0KB; the 64-bit sum keeps sizes near 4 GB
  // from wrapping.
  const uint64_t kb = (uint64_t(bytes) + 1023) / 1024;
  // The unit changes at 1000, not 1024, to keep the number within three digits: 1000 KB becomes
  // 1000 * 10 / 1024 = 9 tenths, "0.9MB".
  if (kb < 1000) return std::to_string(kb) + "KB";
  const uint64_t mb = kb / 1024;
  if (mb < 100) return std::to_string(mb) + "." + std::to_string((kb % 1024) * 10 / 1024) + "MB";
  if (mb < 1000) return std::to_string(mb) + "MB";
  const uint64_t gb = mb / 1024;
  if (gb < 10) return std::to_string(gb) + "." + std::to_string((mb % 1024) * 10 / 1024) + "GB";
  return std::to_string(gb) + "GB";
}

std::string FormatSizeColumn(uint32_t bytes, const TwipsWidth& width) {
  const std::string text = SizeText(bytes);
  // Both characters of the unit are dropped, since only the number is measured; this relies on
  // each unit being two letters long.
  const std::string number = text.substr(0, text.size() - 2);
  std::string out = "  " + text + " \t";
  if (width && width(number) < 196) out += "\t";
  return out;
}

std::string FormatFileDate(platform::FileTime t) {
  const int64_t days = static_cast<int64_t>(t / kTicksPerDay) - 134774;  // since 1970-01-01
  if (t == 0) return "\?\?/\?\?/\?\?";
  // Civil date from days since the epoch.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", int(m), int(d), int(y % 100));
  return buf;
}

std::string PadDate(std::string date) {
  size_t slash = date.find('/');
  if (slash != std::string::npos && slash < 2) date.insert(0, "0");
  // Index 3 is just past the first slash once the month has two digits: "1/2/99" becomes
  // "01/2/99", then "01/02/99".
  slash = date.find('/', 3);
  if (slash != std::string::npos && slash < 5) date.insert(3, "0");
  return date;
}

std::string FormatMegabytes(double bytes) { return Grouped(bytes / 1048576.0, 1) + " MB"; }
std::string FormatGigabytes(double bytes) { return Grouped(bytes / 1073741824.0, 2) + " GB"; }

std::string LastLeaf(const std::string& row) {
  const size_t tab = row.rfind('\t');
  return tab == std::string::npos ? row : row.substr(tab + 1);
}

// The name loses one byte at a time; when even "..." is too wide, "..." is still returned.
std::string ShortenToWidth(const std::string& name, int width,
                           const std::function<int(const std::string&)>& measure) {
  if (measure(name) <= width) return name;
  std::string cut = name;
  while (!cut.empty() && measure(cut + "...") > width) cut.pop_back();
  return cut + "...";
}

int64_t DaysBetween(platform::FileTime a, platform::FileTime b) {
  // Each time is cut to its day before subtracting, so 23:59 to 00:01 the next day counts as 1.
  // The signed casts let the answer go negative when b is earlier.
  return static_cast<int64_t>(b / kTicksPerDay) - static_cast<int64_t>(a / kTicksPerDay);
}

}  // namespace sorbek::cleaner
