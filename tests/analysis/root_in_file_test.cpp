// A FAT32 boot sector whose root folder points into a file's clusters: the run is refused
// as structural damage before anything is written, so the file keeps its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

uint32_t FirstClusterOf(const RawVolume& raw, uint32_t folder, const std::string& name) {
  const uint64_t at = raw.FindEntry(folder, name);
  return raw.bytes[at + 26] | (raw.bytes[at + 27] << 8) | (raw.bytes[at + 20] << 16) |
         (raw.bytes[at + 21] << 24);
}

void SetRootCluster(RawVolume& raw, uint32_t root) {
  for (int i = 0; i < 4; ++i) raw.bytes[44 + i] = uint8_t(root >> (8 * i));
}

void ExpectRefusedAndUnchanged(const std::string& img) {
  const std::string before = ReadFile(img);
  for (const char* command : {"defrag", "check --lost=discard", "check --lost=convert"}) {
    SCOPED_TRACE(command);
    CommandResult r = Shell(Quote(CliPath()) + " " + command + " " + Quote(img) + " 2>&1");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Structural errors have been detected"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFile(img) == before);
  }
}

class RootInAFile : public testing::TestWithParam<int> {};  // the file's cluster index

TEST_P(RootInAFile, IsRefusedAndNothingIsWritten) {
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 32, 66000, 1);
  PutFile(img, "::/BIG.BIN", Pattern(20000, 1));
  PutFile(img, "::/SMALL.TXT", Pattern(100, 2));
  RawVolume raw(img);
  SetRootCluster(raw, raw.Chain(FirstClusterOf(raw, raw.root_cluster, "BIG.BIN"))[GetParam()]);
  raw.Save(img);
  ExpectRefusedAndUnchanged(img);
}

INSTANTIATE_TEST_SUITE_P(Clusters, RootInAFile, testing::Values(0, 1));

// Data that reads as an empty folder (zeros), or a real folder: nothing in what the root
// points at looks wrong, but the true root is left as a lost chain whose slots name it.
struct Pointee {
  const char* name;
  const char* where;  // the folder that names the file
};

void PrintTo(const Pointee& p, std::ostream* os) { *os << p.name; }

class RootOnAnInnocentChain : public testing::TestWithParam<Pointee> {};

TEST_P(RootOnAnInnocentChain, IsRefusedAndNothingIsWritten) {
  const Pointee& p = GetParam();
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 32, 66000, 1);
  Mmd(img, "::/SUB");
  PutFile(img, "::/SUB/INNER.TXT", Pattern(3000, 3));
  PutFile(img, "::/ZEROS.BIN", std::string(4096, '\0'));
  PutFile(img, "::/SUB/ZEROS2.BIN", std::string(1536, '\0'));
  PutFile(img, "::/SMALL.TXT", Pattern(100, 2));
  RawVolume raw(img);
  uint32_t folder = raw.root_cluster;
  if (std::string(p.where) == "SUB") folder = FirstClusterOf(raw, raw.root_cluster, "SUB");
  SetRootCluster(raw, FirstClusterOf(raw, folder, p.name));
  raw.Save(img);
  ExpectRefusedAndUnchanged(img);
}

INSTANTIATE_TEST_SUITE_P(Chains, RootOnAnInnocentChain,
                         testing::Values(Pointee{"ZEROS.BIN", ""}, Pointee{"ZEROS2.BIN", "SUB"},
                                         Pointee{"SUB", ""}));

// Lost chains of a sound root that mention its cluster: a lost subfolder whose ".." names
// it (as some systems write it), and a stale copy of a folder whose slots name the root's
// cluster beside a file that lives elsewhere. They are lost chains, found and discarded,
// never a reason to refuse.
TEST(RootOnAnInnocentChain, LostChainsThatMentionTheRootAreNotTakenForIt) {
  TempDir dir;
  const std::string img = dir.File("r.img");
  MakeFat(img, 32, 66000, 1);
  Mmd(img, "::/LOSTDIR");
  PutFile(img, "::/LOSTDIR/A.TXT", Pattern(700, 4));
  PutFile(img, "::/KEEP.TXT", Pattern(5000, 5));
  PutFile(img, "::/STALE.BIN", std::string(512, '\0'));
  RawVolume raw(img);
  ASSERT_EQ(raw.root_cluster, 2u);
  const uint32_t sub = FirstClusterOf(raw, raw.root_cluster, "LOSTDIR");
  raw.bytes[raw.ClusterOffset(sub) + 32 + 26] = 2;  // ".." names the root's own cluster
  // The stale folder: OLD.TXT at the root's cluster with a size that fits it, and KEEP.TXT.
  const uint64_t stale = raw.ClusterOffset(FirstClusterOf(raw, raw.root_cluster, "STALE.BIN"));
  const uint64_t keep = raw.FindEntry(raw.root_cluster, "KEEP.TXT");
  std::copy(raw.bytes.begin() + keep, raw.bytes.begin() + keep + 32, raw.bytes.begin() + stale);
  std::copy(raw.bytes.begin() + keep, raw.bytes.begin() + keep + 32,
            raw.bytes.begin() + stale + 32);
  std::memcpy(&raw.bytes[stale + 32], "OLD     TXT", 11);
  raw.bytes[stale + 32 + 20] = raw.bytes[stale + 32 + 21] = raw.bytes[stale + 32 + 27] = 0;
  raw.bytes[stale + 32 + 26] = 2;
  raw.bytes[stale + 32 + 28] = 100;
  raw.bytes[stale + 32 + 29] = raw.bytes[stale + 32 + 30] = raw.bytes[stale + 32 + 31] = 0;
  for (const char* name : {"LOSTDIR", "STALE.BIN"}) raw.bytes[raw.FindEntry(2, name)] = 0xE5;
  raw.Save(img);
  CommandResult r = Shell(Quote(CliPath()) + " check --lost=discard " + Quote(img) + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output.find("Structural errors"), std::string::npos) << r.output;
  EXPECT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
  EXPECT_EQ(Mtype(img, "::/KEEP.TXT"), Pattern(5000, 5));
}

}  // namespace
}  // namespace sorbek::testkit
