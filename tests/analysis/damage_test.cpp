#include <gtest/gtest.h>

#include <functional>

#include "tests/analysis/analysis_fixture.h"

namespace sorbek::testkit {
namespace {

// A floppy with A.TXT (three clusters) and B.TXT (two), and the clusters of each.
struct Floppy {
  TempDir dir;
  std::string img = dir.File("f.img");
  std::vector<uint32_t> a, b;
  uint64_t a_entry = 0, b_entry = 0;
  uint32_t highest = 0;

  Floppy() {
    MakeFat(img, 12, 1440, 1);
    PutFile(img, "::/A.TXT", Pattern(1500, 1));
    PutFile(img, "::/B.TXT", Pattern(1000, 2));
    RawVolume raw(img);
    a_entry = raw.FindEntry(0, "A.TXT");
    b_entry = raw.FindEntry(0, "B.TXT");
    a = raw.Chain(First(raw, a_entry));
    b = raw.Chain(First(raw, b_entry));
    highest = raw.clusters + 1;
  }
  static uint32_t First(const RawVolume& raw, uint64_t at) {
    return raw.bytes[at + 26] | (raw.bytes[at + 27] << 8);
  }
  static void SetFirst(RawVolume& raw, uint64_t at, uint32_t c) {
    raw.bytes[at + 26] = uint8_t(c);
    raw.bytes[at + 27] = uint8_t(c >> 8);
  }
};

struct DamageCase {
  const char* what;
  std::function<void(Floppy&, RawVolume&)> damage;
  const char* message;
  const char* code;
};

// Each damage stops the run before anything is changed, with the structural-error cause.
TEST(Damage, StopsTheRunWithItsMessageAndCode) {
  const DamageCase cases[] = {
      {"two FAT links to one cluster", [](Floppy& f, RawVolume& r) { r.SetNext(f.b[0], f.a[1]); },
       "Crosslinked files", "F_Marks"},
      {"an entry starting inside another chain",
       [](Floppy& f, RawVolume& r) { Floppy::SetFirst(r, f.b_entry, f.a[1]); },
       "Crosslinked files B.TXT", "FDS2"},
      {"a link beyond the last cluster",
       [](Floppy& f, RawVolume& r) { r.SetNext(f.a[2], f.highest + 5); }, "Bad cluster #",
       "F_Marks"},
      {"an open chain", [](Floppy& f, RawVolume& r) { r.SetNext(f.a[1], 0); }, "Open chain",
       "F_Frag"},
      {"a chain looping back to its start",
       [](Floppy& f, RawVolume& r) { r.SetNext(f.a[2], f.a[0]); }, "Crosslinked files A.TXT",
       "FDS2"},
      {"a chain looping into its middle",
       [](Floppy& f, RawVolume& r) { r.SetNext(f.a[2], f.a[1]); }, "Crosslinked files", "F_Marks"},
      {"a first cluster above the highest",
       [](Floppy& f, RawVolume& r) { Floppy::SetFirst(r, f.a_entry, f.highest + 1); },
       "Bad cluster # A.TXT", "FDS"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Floppy f;
    RawVolume raw(f.img);
    c.damage(f, raw);
    raw.Save(f.img);
    const std::string before = ReadFile(f.img);
    AnalysedDrive d;
    ASSERT_TRUE(d.Open(f.img));
    EXPECT_FALSE(d.Pass());
    EXPECT_TRUE(d.err.abort);
    EXPECT_TRUE(d.err.structural_error);
    EXPECT_EQ(d.err.failed, 1);
    EXPECT_EQ(d.err.message, c.message);
    EXPECT_EQ(d.err.code, c.code);
    d.disk->ReleaseVolume();
    EXPECT_TRUE(ReadFile(f.img) == before) << "the damaged volume was written";
  }
}

TEST(Damage, ALoneBadClusterIsUsedButNeitherAChainNorLost) {
  Floppy f;
  RawVolume raw(f.img);
  raw.SetNext(raw.clusters - 10, 0xFF7);
  raw.Save(f.img);
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(f.img));
  d.analysis->settings.Ignore = false;
  ASSERT_TRUE(d.Pass()) << d.err.message;
  EXPECT_EQ(d.analysis->chains.chain_count, 2);
  EXPECT_EQ(d.analysis->chains.clusters_in_chains, 5 + 1);
  EXPECT_EQ(d.analysis->chains.clusters_in_files, 5 + 1);
  EXPECT_EQ(d.analysis->lost.count, 0);
}

}  // namespace
}  // namespace sorbek::testkit
