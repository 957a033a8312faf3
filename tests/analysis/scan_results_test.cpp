// What a check reports to the user: the sizes of its summary and the file named for a
// wrong size, as the command line prints them.
#include <gtest/gtest.h>

#include <regex>

#include "tests/analysis/analysis_fixture.h"
#include "ui/map/format_size.h"

namespace sorbek::testkit {
namespace {

uint64_t Number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) ADD_FAILURE() << pattern << " in " << text;
  return m.empty() ? 0 : std::stoull(m[1]);
}

class SummarySizes : public testing::TestWithParam<int> {};

// Sizes are the same bytes whatever the sector size: fsck.fat's cluster counts give them.
TEST_P(SummarySizes, CountBytesNotSectors) {
  const int sector = GetParam();
  TempDir dir;
  const std::string img = dir.File("s.img");
  MakeFat(img, 16, 65536, 0, "-S " + std::to_string(sector));
  PutFile(img, "::/A.BIN", Pattern(300000, 1));
  CommandResult fsck = Fsck(img, true);
  ASSERT_EQ(fsck.status, 0) << fsck.output;
  const uint64_t cluster_bytes = Number(fsck.output, R"((\d+) bytes per cluster)");
  const uint64_t clusters = Number(fsck.output, R"(files, \d+/(\d+) clusters)");
  const uint64_t used = Number(fsck.output, R"(files, (\d+)/\d+ clusters)");
  CommandResult r = Shell(Quote(CliPath()) + " check " + Quote(img) + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Volume size = " + map::FormatSize(clusters * cluster_bytes / 512)),
            std::string::npos)
      << r.output;
  EXPECT_NE(
      r.output.find("Free space = " + map::FormatSize((clusters - used) * cluster_bytes / 512)),
      std::string::npos)
      << r.output;
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, SummarySizes, testing::Values(512, 1024, 2048, 4096));

// The space categories of a check count 512-byte units too: a 40 KB cookie on a volume of
// 4096-byte sectors is 81 units (its size over 512, plus one), 40.5KB.
TEST(SummarySizes, CategoryTotalsCountBytesNotSectors) {
  TempDir dir;
  const std::string img = dir.File("c.img");
  MakeFat(img, 16, 65536, 0, "-S 4096");
  Mmd(img, "::/COOKIES");
  PutFile(img, "::/COOKIES/USER.TXT", Pattern(40960, 2));
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(img));
  d.program.RunKind = -1;
  d.analysis->categories.cookies = "C:\\COOKIES";
  ASSERT_TRUE(d.Pass()) << d.err.message;
  EXPECT_EQ(d.analysis->totals.cookies, 81);
  EXPECT_EQ(map::FormatSize(d.analysis->totals.cookies), "40.5KB");
}

// A file whose size needs more clusters than its chain has is named in the result message.
TEST(WrongSize, TheFileIsNamedInTheResult) {
  TempDir dir;
  const std::string img = dir.File("w.img");
  MakeFat(img, 12, 1440, 1);
  PutFile(img, "::/KEEP.TXT", Pattern(3000, 1));
  PutFile(img, "::/BIG.BIN", Pattern(20480, 2));
  RawVolume raw(img);
  const uint64_t at = raw.FindEntry(0, "BIG.BIN");
  for (int i = 0; i < 4; ++i) raw.bytes[at + 28 + i] = uint8_t(200000 >> (8 * i));
  raw.Save(img);
  const std::string before = ReadFile(img);
  CommandResult r = Shell(Quote(CliPath()) + " check " + Quote(img) + " --lost=leave 2>&1");
  EXPECT_EQ(r.status, 4) << r.output;  // a problem found and left
  EXPECT_NE(r.output.find("An incorrect file size was detected for BIG.BIN"), std::string::npos)
      << r.output;
  EXPECT_TRUE(ReadFile(img) == before);
}

// Converting lost chains into files needs free root slots; a full FAT12/16 root is said to
// be one, the volume is left as it was, and the check ends with problems left.
TEST(LostChainsConverted, IntoAFullRootFolderSaySo) {
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 12, 1440, 1, "-r 16");
  for (int i = 0; i < 16; ++i) PutFile(img, "::/F" + std::to_string(i) + ".TXT", Pattern(600, i));
  RawVolume raw(img);
  const uint32_t lost = raw.clusters - 10;
  raw.SetNext(lost, lost + 1);
  raw.SetNext(lost + 1, 0xFFF);
  raw.Save(img);
  const std::string before = ReadFile(img);
  CommandResult r = Shell(Quote(CliPath()) + " check " + Quote(img) + " --lost=convert 2>&1");
  EXPECT_EQ(r.status, 4) << r.output;
  EXPECT_NE(r.output.find("The root folder of this drive is full"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Technical Support"), std::string::npos) << r.output;
  EXPECT_TRUE(ReadFile(img) == before);
}

}  // namespace
}  // namespace sorbek::testkit
