// sorbek-cli files against mtools' own reading of the chains (mshowfat).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/contig/contig_fixture.h"

namespace sorbek::testkit {
namespace {

// "C:\DIR\NAME" as mtools names it, "::/DIR/NAME".
std::string DosPath(std::string path) {
  // Dropping two characters takes off the drive letter and colon, so "C:\EMPTY.TXT" becomes
  // "::\EMPTY.TXT" and, after the loop, "::/EMPTY.TXT".
  path = "::" + path.substr(2);
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  return path;
}

class FilesListing : public ::testing::TestWithParam<int> {};

TEST_P(FilesListing, SameNumbersAsMshowfat) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  const int bits = GetParam();
  MakeFat(img, bits, bits == 32 ? 36000 : bits == 16 ? 8192 : 1440, bits == 16 ? 2 : 1);
  Contents c;
  Mmd(img, "::/Folder with a long name");
  for (int i = 0; i < 12; ++i) Put(img, c, "::/F" + std::to_string(i) + ".BIN", 1500 + 700 * i, i);
  // Leaves four separate holes, of files of 1500, 3600, 5700 and 7800 bytes; none alone holds the
  // 14000 bytes written next, so that file has to be split.
  for (int i = 0; i < 12; i += 3) Remove(img, c, "::/F" + std::to_string(i) + ".BIN");
  // FAT32 keeps a next-free hint on the volume; left pointing past the files, it would let the new
  // file land in one piece behind them.
  if (bits == 32) RewindFreeHint(img);
  // Written into the holes, so in several pieces.
  Put(img, c, "::/Folder with a long name/spread over the holes.dat", 14000, 40);
  Put(img, c, "::/Folder with a long name/small.txt", 10, 41);
  Put(img, c, "::/EMPTY.TXT", 0, 42);

  CommandResult r = Shell(Quote(CliPath()) + " files " + Quote(img) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::getline(lines, line);  // heading
  int compared = 0, pieces = 0;
  while (std::getline(lines, line)) {
    unsigned clusters = 0, first = 0;
    size_t extents = 0;
    int used = 0;
    // %n stores how many characters were read and does not count in the result, so 3 means a full
    // match and used is where the path begins. Lines without three leading numbers are skipped.
    if (std::sscanf(line.c_str(), "%u %zu %u %n", &clusters, &extents, &first, &used) != 3)
      continue;
    std::string path = line.substr(used);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    const Counted m = FromMshowfat(img, DosPath(path));
    EXPECT_EQ(clusters, m.clusters) << path;
    EXPECT_EQ(extents, m.extents) << path;
    EXPECT_EQ(first, m.first) << path;
    pieces += extents > 1;
    ++compared;
  }
  // Eight F files remain and three were added, so with the folder 12 rows are due; the empty file
  // needs its row too.
  EXPECT_EQ(compared, static_cast<int>(c.size()) + 1);  // the files and the one folder
  EXPECT_GT(pieces, 0) << "the layout should have fragmented files\n" << r.output;

  // --fragmented: only files in pieces, the most pieces first.
  r = Shell(Quote(CliPath()) + " files " + Quote(img) + " --fragmented --json 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("spread over the holes.dat"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("small.txt"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("EMPTY.TXT"), std::string::npos) << r.output;

  // A shortened option is refused with status 2, not taken as --fragmented.
  r = Shell(Quote(CliPath()) + " files " + Quote(img) + " --frag 2>&1");
  EXPECT_EQ(r.status, 2) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Fat, FilesListing, ::testing::Values(12, 16, 32));

}  // namespace
}  // namespace sorbek::testkit
