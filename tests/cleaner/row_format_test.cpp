/*
 * Checks the texts shown in the cleaner's lists, such as sizes, dates, tabbed columns and
 * shortened names, against fixed strings.
 */
#include "cleaner/row_format.h"

#include <gtest/gtest.h>

namespace sorbek::cleaner {
namespace {

// The expected texts fit rounding up to whole kilobytes and then cutting after one decimal: 1000
// KB is 0.976 MB and shows as 0.9MB, while 0xFFFFFFFF bytes becomes 4194304 KB, exactly 4.0GB.
TEST(RowFormat, SizeText) {
  const struct {
    uint32_t bytes;
    const char* text;
  } cases[] = {{0, "0KB"},
               {1023, "1KB"},
               {999 * 1024, "999KB"},
               {1000 * 1024, "0.9MB"},
               {1100 * 1024, "1.0MB"},
               {3500000, "3.3MB"},
               {150u << 20, "150MB"},
               {2047u << 20, "1.9GB"},
               {0xFFFFFFFFu, "4.0GB"}};
  for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

TEST(RowFormat, NarrowNumbersGetASecondTab) {
  const TwipsWidth width = [](const std::string& s) { return int(s.size()) * 90; };
  // At 90 units a character the two texts differ by 180, and the limit for the second tab lies
  // between them.
  EXPECT_EQ(FormatSizeColumn(2048, width), "  2KB \t\t");
  EXPECT_EQ(FormatSizeColumn(3500000, width), "  3.3MB \t");
}

TEST(RowFormat, DatesAndLeaves) {
  // 1999-03-14 12:00 UTC and 2024-12-01.
  EXPECT_EQ(FormatFileDate(125658864000000000ull), "03/14/99");
  EXPECT_EQ(FormatFileDate(133774848000000000ull), "12/01/24");
  EXPECT_EQ(FormatFileDate(0), "\?\?/\?\?/\?\?");
  EXPECT_EQ(PadDate("3/4/99"), "03/04/99");
  EXPECT_EQ(PadDate("12/4/99"), "12/04/99");
  EXPECT_EQ(PadDate("3/14/99"), "03/14/99");
  EXPECT_EQ(LastLeaf("03/14/99  2KB \t\tC:\\A.TXT"), "C:\\A.TXT");
  EXPECT_EQ(LastLeaf("no tab"), "no tab");
  EXPECT_EQ(FormatMegabytes(1234.5 * 1048576), "1,234.5 MB");
  EXPECT_EQ(FormatMegabytes(0), "0.0 MB");
  EXPECT_EQ(FormatGigabytes(1.25 * 1073741824), "1.25 GB");
  const auto measure = [](const std::string& s) { return int(s.size()); };
  EXPECT_EQ(ShortenToWidth("SHORT.DOC", 9, measure), "SHORT.DOC");
  // Six characters and three dots fill the width of 9 exactly.
  EXPECT_EQ(ShortenToWidth("A VERY LONG NAME.DOC", 9, measure), "A VERY...");
}

}  // namespace
}  // namespace sorbek::cleaner
