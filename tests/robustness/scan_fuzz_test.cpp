// The cluster chart and the folder scan (with its lost-chain search) over volumes with random
// damage in their boot sector, FAT and folders: the pass ends, either whole or stopped
// with its cause recorded, and it never writes to the volume.
#include <gtest/gtest.h>

#include <random>

#include "tests/analysis/analysis_fixture.h"
#include "tests/robustness/damaged_volume.h"

namespace sorbek::testkit {
namespace {

struct ScanCase {
  int fat_bits;
  uint64_t kib;
  int cluster_sectors;
  uint32_t seed;
};

bool CauseRecorded(const engine::ErrorState& err) {
  return err.structural_error || err.disk_error || err.drive_busy || err.system_error ||
         err.internal_error || err.not_enough_memory || err.wrong_size_file || !err.message.empty();
}

class ScanFuzz : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanFuzz, DamagedVolumeEndsThePassWithACauseAndIsNotWritten) {
  const ScanCase& c = GetParam();
  DamagedVolume volume(c.fat_bits, c.kib, c.cluster_sectors);
  std::mt19937 rng(c.seed);
  Watchdog watchdog(120);
  int whole_passes = 0;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const std::string damage = volume.Damage(rng);
    SCOPED_TRACE("case " + std::to_string(iteration) + ", damage" + damage);
    watchdog.Start("FAT" + std::to_string(c.fat_bits) + " case " + std::to_string(iteration) +
                   ", damage" + damage);
    {
      AnalysedDrive drive;
      if (drive.Open(volume.Image())) {
        bool done = false;
        for (int pass = 0; pass < 3 && !done && !drive.err.abort; ++pass) done = drive.Pass();
        if (done && !drive.err.abort) ++whole_passes;
        if (drive.err.abort) {
          EXPECT_TRUE(CauseRecorded(drive.err));
        }
        EXPECT_TRUE(done || drive.err.abort) << "the pass neither ended nor stopped";
      }
    }
    EXPECT_TRUE(volume.ChangedSinceDamage().empty()) << "the scan wrote to the volume";
    volume.Restore();
    if (HasFatalFailure()) return;
  }
  // The damage is light enough that some volumes still scan whole.
  EXPECT_GT(whole_passes, 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ScanFuzz,
                         testing::Values(ScanCase{12, 360, 1, 1202}, ScanCase{16, 2200, 1, 1602},
                                         ScanCase{32, 34000, 1, 3202}),
                         [](const auto& info) {
                           return "Fat" + std::to_string(info.param.fat_bits);
                         });

}  // namespace
}  // namespace sorbek::testkit
