/*
 * Runs the analysis over floppies whose FAT or directory was altered by hand. Structural damage
 * must abort the pass and leave the image byte for byte as it was, while a single bad-cluster mark
 * must let the pass succeed.
 */
#include <gtest/gtest.h>

#include "tests/analysis/damaged_floppy.h"

namespace sorbek::testkit {
namespace {

// Each damage stops the run before anything is changed, with the structural-error cause.
TEST(Damage, StopsTheRunWithItsMessageAndCode) {
  for (const DamageCase& c : StructuralDamageCases()) {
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
  // A.TXT has three clusters and B.TXT two; the bad one is added to both cluster totals but not to
  // chain_count.
  EXPECT_EQ(d.analysis->chains.clusters_in_chains, 5 + 1);
  EXPECT_EQ(d.analysis->chains.clusters_in_files, 5 + 1);
  EXPECT_EQ(d.analysis->lost.count, 0);
}

}  // namespace
}  // namespace sorbek::testkit
