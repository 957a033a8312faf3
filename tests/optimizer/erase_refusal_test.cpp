// Erasing free space on a damaged volume: when the FAT copies disagree or the check finds
// damage, clusters called free may still hold data that a repair would give back. The
// erase refuses with the reason and writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/analysis/analysis_fixture.h"
#include "tests/optimizer/defrag_fixture.h"

namespace sorbek::testkit {
namespace {

// Puts the cluster number together from the little-endian halves of the directory entry: bytes 34
// 12 at offset 26 give 0x1234. The entry must exist, since the offset from FindEntry is used
// unchecked.
uint32_t FirstClusterOf(const RawVolume& raw, uint32_t folder, const std::string& name) {
  const uint64_t at = raw.FindEntry(folder, name);
  uint32_t c = raw.bytes[at + 26] | (raw.bytes[at + 27] << 8);
  // Only FAT32 keeps the upper 16 bits of the cluster number at offset 20, so the other widths
  // must not read them.
  if (raw.fat_bits == 32) c |= uint32_t(raw.bytes[at + 20] | (raw.bytes[at + 21] << 8)) << 16;
  return c;
}

// Sets an entry in the first FAT only: the second keeps what it had.
void SetNextInFirstFat(RawVolume& raw, uint32_t c, uint32_t value) {
  const uint64_t second = uint64_t(raw.reserved + raw.sectors_per_fat) * raw.bytes_per_sector;
  const size_t length = size_t(raw.sectors_per_fat) * raw.bytes_per_sector;
  // The whole second copy is saved and put back around SetNext, which avoids handling the entry
  // width here; a FAT12 entry shares a byte with its neighbour.
  const std::vector<uint8_t> kept(raw.bytes.begin() + second, raw.bytes.begin() + second + length);
  raw.SetNext(c, value);
  std::copy(kept.begin(), kept.end(), raw.bytes.begin() + second);
}

struct Damage {
  const char* name;
  int fat_bits;
  std::function<void(RawVolume&)> apply;
  const char* reason;  // in the message; empty: the volume is sound and is erased
};

// gtest finds this overload by argument lookup and shows the name for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class EraseRefusal : public testing::TestWithParam<Damage> {};

// Builds a healthy volume, damages its raw bytes, then runs the command-line program on it. A
// sound case must come back erased with its files intact; a damaged one must fail with its reason
// and leave the image as it was.
TEST_P(EraseRefusal, OnlyAnAcceptedVolumeIsErased) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string img = dir.File("e.img");
  MakeFat(img, d.fat_bits, d.fat_bits == 12 ? 1440 : d.fat_bits == 16 ? 16384 : 34000, 1);
  Contents c;
  Mmd(img, "::/DIR");
  // With "." and ".." the folder holds at least 42 entries of 32 bytes, 1344 bytes, so it needs
  // three clusters of 512 and has links to break.
  for (int i = 0; i < 40; ++i) Put(img, c, "::/DIR/F" + std::to_string(i) + ".TXT", 300, i);
  Put(img, c, "::/BIG.BIN", 9000, 77);
  Put(img, c, "::/GONE.BIN", 4000, 78);
  // The removed file leaves its old data in free clusters, so a successful erase has something to
  // overwrite.
  Remove(img, c, "::/GONE.BIN");
  RawVolume raw(img);
  d.apply(raw);
  raw.Save(img);
  // Taken after the damage, so the comparison below sees only what the command wrote.
  const std::string before = ReadFile(img);

  // Error output is merged in, so the messages are found whichever stream they use.
  CommandResult r = Shell(Quote(CliPath()) + " erase-free " + Quote(img) + " 2>&1");
  if (std::string(d.reason).empty()) {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(ReadFile(img), before);
    EXPECT_EQ(Fsck(img).status, 0) << Fsck(img, true).output;
    EXPECT_EQ(CompareContents(img, c), "");
    return;
  }
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Structural errors have been detected"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(d.reason), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the free space was not erased"), std::string::npos) << r.output;
  // Compared as a bool so that a failure does not print two whole images.
  EXPECT_TRUE(ReadFile(img) == before);
}

void FreeTheFolderInFat1(RawVolume& raw) {
  // The range expression is evaluated once, so the chain is known before its first link is zeroed.
  for (uint32_t cl : raw.Chain(FirstClusterOf(raw, raw.root_cluster, "DIR")))
    SetNextInFirstFat(raw, cl, 0);
}

void FreeTheFolderInBothFats(RawVolume& raw) {
  const std::vector<uint32_t> chain = raw.Chain(FirstClusterOf(raw, raw.root_cluster, "DIR"));
  // The folder now leads from its first cluster to a second one marked free. Both copies agree, so
  // the chain check has to find this, not the comparison of the FATs.
  raw.SetNext(chain[0], chain[1]);  // the first link stays; the rest is free in both
  for (size_t i = 1; i < chain.size(); ++i) raw.SetNext(chain[i], 0);
}

void SecondFatClaimsAFreeCluster(RawVolume& raw) {
  uint32_t free_cluster = raw.clusters;  // near the end, free on a volume this full
  // Guards the setup: on a cluster in use, the writes below would cut a file's chain instead.
  ASSERT_EQ(raw.Next(free_cluster), 0u);
  const uint32_t end = raw.fat_bits == 12 ? 0xFFF : raw.fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
  raw.SetNext(free_cluster, end);
  // SetNext put the end mark in place first; clearing the first copy leaves the mark in the second
  // alone.
  SetNextInFirstFat(raw, free_cluster, 0);
}

void SizeBeyondTheChain(RawVolume& raw) {
  const uint64_t at = raw.FindEntry(raw.root_cluster, "BIG.BIN");
  // Offset 30 is the third byte of the 32-bit size, zero for 9000, so setting it to 1 adds 65536.
  raw.bytes[at + 30] = 1;  // 9000 + 65536 bytes over a chain of 9000
}

// Without a name generator gtest numbers the cases from 0 in this order.
INSTANTIATE_TEST_SUITE_P(Volumes, EraseRefusal,
                         testing::Values(Damage{"Fat1FreesAFolder", 12, FreeTheFolderInFat1,
                                                "The copies of the FAT differ at cluster"},
                                         Damage{"Fat1FreesAFolderFat32", 32, FreeTheFolderInFat1,
                                                "The copies of the FAT differ at cluster"},
                                         Damage{"BothFatsFreeAFolder", 12, FreeTheFolderInBothFats,
                                                "Open chain"},
                                         Damage{"FatsDiffer", 12, SecondFatClaimsAFreeCluster,
                                                "The copies of the FAT differ at cluster"},
                                         Damage{"FatsDifferFat16", 16, SecondFatClaimsAFreeCluster,
                                                "The copies of the FAT differ at cluster"},
                                         Damage{"FatsDifferFat32", 32, SecondFatClaimsAFreeCluster,
                                                "The copies of the FAT differ at cluster"},
                                         Damage{"SizeBeyondTheChain", 12, SizeBeyondTheChain,
                                                "The size of BIG.BIN exceeds its clusters"},
                                         Damage{"Sound", 12, [](RawVolume&) {}, ""},
                                         Damage{"SoundFat32", 32, [](RawVolume&) {}, ""}));

}  // namespace
}  // namespace sorbek::testkit
