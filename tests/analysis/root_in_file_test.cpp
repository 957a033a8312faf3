// A FAT32 boot sector whose root folder points into a file's clusters: the run is refused
// as structural damage before anything is written, so the file keeps its data.
#include <gtest/gtest.h>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

class RootInAFile : public testing::TestWithParam<int> {};  // the file's cluster index

TEST_P(RootInAFile, IsRefusedAndNothingIsWritten) {
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 32, 66000, 1);
  PutFile(img, "::/BIG.BIN", Pattern(20000, 1));
  PutFile(img, "::/SMALL.TXT", Pattern(100, 2));
  RawVolume raw(img);
  const uint64_t at = raw.FindEntry(raw.root_cluster, "BIG.BIN");
  const uint32_t first =
      raw.bytes[at + 26] | (raw.bytes[at + 27] << 8) | (raw.bytes[at + 20] << 16);
  const uint32_t root = raw.Chain(first)[GetParam()];
  for (int i = 0; i < 4; ++i) raw.bytes[44 + i] = uint8_t(root >> (8 * i));
  raw.Save(img);
  const std::string before = ReadFile(img);
  for (const char* command : {"defrag", "check --lost=discard"}) {
    SCOPED_TRACE(command);
    CommandResult r = Shell(Quote(CliPath()) + " " + command + " " + Quote(img) + " 2>&1");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Structural errors have been detected"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFile(img) == before);
  }
}

INSTANTIATE_TEST_SUITE_P(Clusters, RootInAFile, testing::Values(0, 1));

}  // namespace
}  // namespace sorbek::testkit
