/*
 * Checks what the analysis does with chains that no directory entry names. The Ignore setting
 * decides whether the page is shown at all, and the page's answer whether the chains become files,
 * are freed or stay. A pass that repaired something returns false without an abort, and NextPass
 * then reads the changed FAT again. Tests release the volume before they inspect the resulting
 * image from outside.
 */
#include <gtest/gtest.h>

#include "platform/fatfs/file_system.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/testkit/cut_replay.h"

namespace sorbek::testkit {
namespace {

using engine::FixedLostChoice;
using engine::LostChoice;

// A floppy with a few files, an existing FILE0001.CHK and two lost chains written by hand:
// L1 two clusters in a row, L2 two clusters with a gap (found after L1).
struct LostFloppy {
  TempDir dir;
  std::string img = dir.File("lost.img");
  std::vector<uint32_t> l1, l2;
  std::string l1_data, l2_data;

  explicit LostFloppy(int bits = 12, uint64_t kib = 1440) {
    MakeFat(img, bits, kib, 1);
    PutFile(img, "::/KEEP.TXT", Pattern(2000, 7));
    Mmd(img, "::/DIR");
    PutFile(img, "::/DIR/INNER.BIN", Pattern(700, 8));
    PutFile(img, "::/FILE0001.CHK", "keep me");
    RawVolume raw(img);
    // Near the end of the volume, well clear of the few small files at its start. L2 skips two
    // clusters, which makes it fragmented.
    const uint32_t base = raw.clusters - 40;
    l1 = {base, base + 1};
    l2 = {base + 10, base + 13};
    l1_data = Pattern(1024, 11);
    l2_data = Pattern(1024, 12);
    auto lay = [&](const std::vector<uint32_t>& chain, const std::string& data) {
      for (size_t i = 0; i < chain.size(); ++i) {
        // The end mark depends on the FAT width; SetNext puts it in both FATs, so the copies agree
        // and the missing directory entry is the one defect.
        const uint32_t end = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
        raw.SetNext(chain[i], i + 1 < chain.size() ? chain[i + 1] : end);
        // One sector per cluster, so 1024 bytes of data fill a two-cluster chain exactly and can
        // be compared whole after conversion.
        std::copy(data.begin() + 512 * i, data.begin() + 512 * (i + 1),
                  raw.bytes.begin() + raw.ClusterOffset(chain[i]));
      }
    };
    lay(l1, l1_data);
    lay(l2, l2_data);
    raw.Save(img);
  }
};

TEST(LostChains, AreFoundCountedAndPaintedAndLeftAloneWithIgnoreOn) {
  LostFloppy v;
  EXPECT_NE(Fsck(v.img).status, 0) << "the lost chains are real damage";
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(v.img));
  // Answers Discard on purpose: if the page were consulted despite Ignore, the chains would be at
  // risk and the count of showings would tell.
  FixedLostChoice page(LostChoice::Discard);
  d.analysis->SetLostPage(&page);
  ASSERT_TRUE(d.Pass()) << d.err.message;
  const engine::VolumeAnalysis& a = *d.analysis;
  EXPECT_EQ(a.lost.count, 2);
  EXPECT_EQ(a.lost.clusters, 4);
  // Element 0 is a placeholder; the heads start at index 1, in the order found.
  EXPECT_EQ(a.lost.heads, (std::vector<uint32_t>{0, v.l1[0], v.l2[0]}));
  EXPECT_EQ(page.shown, 0);
  // The fragmented lost chain leaves the fragmented counts; no file is fragmented here.
  EXPECT_EQ(a.chains.fragmented_files, 0);
  EXPECT_EQ(a.chains.fragmented_clusters, 0);
  EXPECT_EQ(d.CellOf(v.l1[0]), map::CellState::Lost);
  EXPECT_EQ(d.CellOf(v.l1[1]), map::CellState::Lost);
  EXPECT_EQ(d.CellOf(v.l2[1]), map::CellState::Lost);
  // The cluster in L2's gap belongs to nothing and must not be painted along with the chain.
  EXPECT_EQ(d.CellOf(v.l2[0] + 1), map::CellState::Empty);
}

TEST(LostChains, ConvertedIntoFilesFromFile0001OnwardSkippingAnExistingOne) {
  LostFloppy v;
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(v.img));
  platform::FileSystem fs(*d.machine);
  FixedLostChoice page(LostChoice::Convert);
  d.analysis->SetLostPage(&page);
  d.analysis->SetFileSystem(&fs);
  d.analysis->settings.Ignore = false;
  // False here means that the volume changed and needs another pass; err.abort tells this apart
  // from a failure.
  EXPECT_FALSE(d.Pass());
  ASSERT_FALSE(d.err.abort) << d.err.message << " " << d.err.code;
  EXPECT_TRUE(d.analysis->lost_chains_repaired);
  EXPECT_EQ(page.shown, 1);
  EXPECT_EQ(page.last_count, 2);
  // Two chains of two one-sector clusters.
  EXPECT_EQ(page.last_sectors, 4);
  EXPECT_EQ(d.analysis->lost.count, 0);

  // The next pass sees the repaired volume.
  ASSERT_TRUE(d.NextPass()) << d.err.message;
  EXPECT_EQ(d.analysis->lost.count, 0);
  // With the chains turned into files, no cluster in a chain is without an owner.
  EXPECT_EQ(d.analysis->chains.clusters_in_files, d.analysis->chains.clusters_in_chains);
  d.disk->ReleaseVolume();

  CommandResult fsck = Fsck(v.img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(Mtype(v.img, "::/FILE0001.CHK"), "keep me");
  EXPECT_EQ(Mtype(v.img, "::/FILE0002.CHK"), v.l2_data);  // the last chain found
  EXPECT_EQ(Mtype(v.img, "::/FILE0003.CHK"), v.l1_data);
  EXPECT_EQ(Mtype(v.img, "::/KEEP.TXT"), Pattern(2000, 7));
  EXPECT_EQ(Mtype(v.img, "::/DIR/INNER.BIN"), Pattern(700, 8));
}

TEST(LostChains, DiscardedInBothFats) {
  LostFloppy v;
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(v.img));
  FixedLostChoice page(LostChoice::Discard);
  d.analysis->SetLostPage(&page);
  d.analysis->settings.Ignore = false;
  // Counted before the pass, so that the four freed clusters show as a difference.
  const uint32_t free_before = d.volume->CountFreeClusters();
  EXPECT_FALSE(d.Pass());
  ASSERT_FALSE(d.err.abort) << d.err.message;
  EXPECT_TRUE(d.analysis->lost_chains_repaired);
  ASSERT_TRUE(d.NextPass()) << d.err.message;
  EXPECT_EQ(d.analysis->lost.count, 0);
  EXPECT_EQ(d.volume->CountFreeClusters(), free_before + 4);
  d.disk->ReleaseVolume();

  RawVolume raw(v.img);
  // Both FAT copies are checked; clearing just one would leave them in disagreement.
  for (uint32_t c : {v.l1[0], v.l1[1], v.l2[0], v.l2[1]}) {
    EXPECT_EQ(raw.Next(c, 0), 0u) << c;
    EXPECT_EQ(raw.Next(c, 1), 0u) << c;
  }
  CommandResult fsck = Fsck(v.img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(Mtype(v.img, "::/KEEP.TXT"), Pattern(2000, 7));
  EXPECT_EQ(Mtype(v.img, "::/FILE0001.CHK"), "keep me");
}

TEST(LostChains, LeftInPlaceWhenThePageClosesWithoutARepair) {
  LostFloppy v;
  const std::string before = ReadFile(v.img);
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(v.img));
  FixedLostChoice page(LostChoice::Leave);
  d.analysis->SetLostPage(&page);
  d.analysis->settings.Ignore = false;
  // Nothing was changed, so the scan stands and no further pass is asked for.
  EXPECT_TRUE(d.Pass());
  EXPECT_EQ(page.shown, 1);
  EXPECT_EQ(d.analysis->lost.count, 2);
  d.disk->ReleaseVolume();
  EXPECT_TRUE(ReadFile(v.img) == before);
}

// Another program writes to the drive while the "Lost" page is open: nothing is freed on
// the strength of the old FAT, and the pass runs again (as a change, not as a repair).
TEST(LostChains, AreNotDiscardedAfterAnotherProgramWrote) {
  struct WritingPage : engine::LostChainsPage {
    std::string img;
    LostChoice ShowLostPage(int32_t, int32_t) override {
      // Sector 2000 lies in the data area ahead of the lost chains, so neither the FAT nor a chain
      // differs afterwards. The write itself has to be noticed.
      WriteBytes(img, 512 * 2000, {0x55});
      return LostChoice::Discard;
    }
  };
  LostFloppy v;
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(v.img));
  WritingPage page;
  page.img = v.img;
  d.analysis->SetLostPage(&page);
  d.analysis->settings.Ignore = false;
  EXPECT_FALSE(d.Pass());
  EXPECT_FALSE(d.err.abort) << d.err.message;
  // Pass returned false as it does after a repair; this flag is what separates the two.
  EXPECT_FALSE(d.analysis->lost_chains_repaired);
  EXPECT_EQ(d.analysis->lost.count, 2);
  d.disk->ReleaseVolume();
  RawVolume raw(v.img);
  EXPECT_EQ(raw.Next(v.l1[0], 0), v.l1[1]);
  EXPECT_EQ(raw.Next(v.l2[0], 1), v.l2[1]);
}

TEST(LostChains, StopASwapfileSetupStage) {
  LostFloppy v;
  AnalysedDrive d;
  ASSERT_TRUE(d.Open(v.img));
  d.program.SwapStage = 2;
  EXPECT_FALSE(d.Pass());
  EXPECT_TRUE(d.err.abort);
  // In this case the text is expected in code, not in message.
  EXPECT_EQ(d.err.code, "Lost file fragments");
}

// Power cuts while the lost chains become files: at every cut each chain is lost as it was
// or a whole FILEnnnn.CHK holding all of it, never a file whose size or chain is not yet
// the chain's.
TEST(LostChains, EveryCutLeavesAChainLostOrItsWholeFile) {
  // With 512-byte clusters, 8192 KiB is 16384 sectors, within FAT16's range, and 36000 KiB is
  // 72000 sectors, enough for the 65525 clusters that FAT32 needs at least.
  const std::pair<int, uint64_t> layouts[] = {{16, 8192}, {32, 36000}};
  for (const auto& [bits, kib] : layouts) {
    LostFloppy v(bits, kib);
    const std::string before_bytes = ReadFile(v.img);
    AnalysedDrive d;
    ASSERT_TRUE(d.Open(v.img));
    platform::FileSystem fs(*d.machine);
    std::string error;
    RecordingDevice recorder(d.machine->MakeDevice('C', &error));
    FixedLostChoice page(LostChoice::Convert);
    d.analysis->SetLostPage(&page);
    d.analysis->SetFileSystem(&fs);
    d.analysis->settings.Ignore = false;
    // Recording is limited to the pass, so that the replay cuts between the writes of the
    // conversion.
    recorder.recording = true;
    d.Pass();
    recorder.recording = false;
    ASSERT_FALSE(d.err.abort) << d.err.message << " " << d.err.code;
    ASSERT_FALSE(recorder.log.empty());
    d.disk->ReleaseVolume();

    TempDir dir;
    // The image itself is converted by now, so the earlier state is read from a copy of the saved
    // bytes.
    WriteFile(dir.File("before.img"), before_bytes);
    const Files before = ReadTree(dir.File("before.img"));
    const Files after = ReadTree(v.img);
    ASSERT_EQ(after.at("FILE0002.CHK"), v.l2_data);
    ASSERT_EQ(after.at("FILE0003.CHK"), v.l1_data);
    const CutTally n = ReplayCutStates(recorder, before_bytes, before, after, {}, dir.Path(),
                                       CutPoints(8));
    PrintTally("lost-chain conversion FAT" + std::to_string(bits), n);
    EXPECT_EQ(n.lost, 0);
  }
}

}  // namespace
}  // namespace sorbek::testkit
