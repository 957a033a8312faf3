// A file named to --exclude stays where it is, whichever way its path is written.
#include <gtest/gtest.h>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

class ExcludedPath : public testing::TestWithParam<const char*> {};

TEST_P(ExcludedPath, KeepsTheFileInPlace) {
  TempDir dir;
  const std::string img = dir.File("x.img");
  MakeFat(img, 12, 1440, 1);
  Mmd(img, "::/Program Files");
  // Holes of two clusters before the later files, so that both big files are fragmented.
  for (int i = 0; i < 4; ++i) {
    // Clusters are 512 bytes, so a hole frees two and its one-cluster spacer keeps it apart from
    // the next. A 3000-byte file needs six clusters and cannot fit in one hole.
    PutFile(img, "::/HOLE" + std::to_string(i), Pattern(1024, i));
    PutFile(img, "::/SPACER" + std::to_string(i), Pattern(512, 10 + i));
  }
  for (int i = 0; i < 4; ++i) Mdel(img, "::/HOLE" + std::to_string(i));
  PutFile(img, "::/Program Files/big file.bin", Pattern(3000, 5));
  PutFile(img, "::/OTHER.BIN", Pattern(3000, 6));
  // mshowfat lists a chain's runs: "<5-7> <12-13>".
  auto chain_of = [&](const std::string& path) {
    return Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " + Quote(img) + " " + Quote(path)).output;
  };
  const std::string before = chain_of("::/Program Files/big file.bin");
  ASSERT_NE(before.find("> <"), std::string::npos) << "fragmented to begin with: " << before;
  ASSERT_NE(chain_of("::/OTHER.BIN").find("> <"), std::string::npos);

  CommandResult r = Shell(Quote(CliPath()) + " defrag " + Quote(img) + " " +
                          Quote(std::string("--exclude=") + GetParam()) + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(chain_of("::/Program Files/big file.bin"), before);
  // OTHER.BIN has to end up in one run; without this, an unchanged chain for the excluded file
  // could just mean that the command moved nothing.
  EXPECT_EQ(chain_of("::/OTHER.BIN").find("> <"), std::string::npos) << "the run defragmented";
  EXPECT_EQ(Mtype(img, "::/Program Files/big file.bin"), Pattern(3000, 5));
  CommandResult fsck = Fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// The spellings vary the drive prefix, the slash direction, the case and long against 8.3 names,
// and one ends in a backslash. They all mean the same file, so the expected result does not depend
// on the parameter.
INSTANTIATE_TEST_SUITE_P(
    Spellings, ExcludedPath,
    testing::Values("C:\\Program Files\\big file.bin", "c:/program files/big file.bin",
                    "\\Program Files\\big file.bin", "Program Files/big file.bin",
                    "C:\\PROGRA~1\\BIGFIL~1.BIN\\", "C:\\progra~1\\bigfil~1.bin"));

}  // namespace
}  // namespace sorbek::testkit
