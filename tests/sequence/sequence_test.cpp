/*
 * Runs whole drive operations over small FAT images and compares totals, log lines and image bytes
 * with what RawVolume reads from the image. Each test builds an image, opens it through
 * SequenceRun, sets flags, scripted answers or host hooks, then calls Run, which clears the log
 * and enters RunDriveOperation. The hooks fire inside the run, so a test can change the volume,
 * press Stop or throw partway through. Open has to come first, because it creates the sequence and
 * analysis objects that the settings and hooks reach into.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/analysis/analysis_fixture.h"
#include "tests/sequence/sequence_fixture.h"
#include "ui/map/format_size.h"

namespace sorbek::testkit {
namespace {

// A FAT16 drive with files in two folders, an empty file, and one file in two pieces.
struct SampleDrive {
  // Declared before img because members are initialised in this order and img's path is made from
  // dir.
  TempDir dir;
  std::string img = dir.File("c.img");
  SampleDrive() {
    MakeFat(img, 16, 16384, 1);
    Mmd(img, "::/DOCS");
    Mmd(img, "::/DOCS/OLD");
    PutFile(img, "::/A.TXT", Pattern(3000, 1));
    PutFile(img, "::/B.TXT", Pattern(2000, 2));
    PutFile(img, "::/DOCS/C.TXT", Pattern(700, 3));
    PutFile(img, "::/DOCS/OLD/EMPTY.TXT", "");
    // A goes only once B and C lie behind it, so its hole has room for 3000 bytes and cannot take
    // all 9000 of D.BIN.
    Mdel(img, "::/A.TXT");
    PutFile(img, "::/D.BIN", Pattern(9000, 4));  // fills A's hole, the rest beyond B
  }
};

std::string Size(int64_t sectors) { return map::FormatSize(sectors); }

TEST(DriveSequence, CheckAndAnalysisSummariesMatchTheVolume) {
  SampleDrive drive;
  RawVolume raw(drive.img);
  // Counted from the image before the run; the assertion below makes sure the sample really has
  // its one fragmented file.
  const RawVolume::Counts want = raw.Count();
  ASSERT_EQ(want.fragmented, 1);
  const std::string before = ReadFile(drive.img);
  const int64_t data_sectors = int64_t(raw.clusters) * raw.sectors_per_cluster;

  SequenceRun run;
  ASSERT_TRUE(run.Open(drive.img));
  run.Run(true);
  EXPECT_FALSE(run.err.failed) << run.err.message;
  const engine::RunTotals& t = run.sequence->Totals();
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(t.files, want.records);
  EXPECT_EQ(t.folders, want.folders);
  EXPECT_EQ(t.empty_files, want.empty_files);
  EXPECT_EQ(t.fragmented_files, 1);
  const int64_t used = want.clusters_in_files;
  EXPECT_EQ(t.clusters_in_chains, used);
  EXPECT_EQ(int64_t(t.free_clusters), int64_t(raw.clusters) - used);
  EXPECT_EQ(run.Log(), (std::vector<std::string>{
                           "Files = " + std::to_string(want.records) +
                               ", Folders = " + std::to_string(want.folders),
                           "Volume size = " + Size(data_sectors),
                           "Free space = " + Size((raw.clusters - used) * raw.sectors_per_cluster),
                           "Fragmented files = 1"}));
  EXPECT_EQ(run.sequence->PassesRun(), 1);
  EXPECT_TRUE(run.host.notices.empty());
  EXPECT_TRUE(run.host.questions.empty());
  // The run's tables are freed and the volume released.
  EXPECT_TRUE(run.analysis->files.empty());
  EXPECT_TRUE(run.volume->fat.entry.empty());
  EXPECT_FALSE(run.disk->State().device_open);
  // A check only reads: the placeholder file is neither made nor emptied.
  EXPECT_EQ(ReadFile(drive.img), before);

  // The same objects serve a second run after the first released the volume. An analysis starts
  // its log with one joint count instead of separate files and folders.
  run.Run(false);
  EXPECT_FALSE(run.err.failed);
  ASSERT_FALSE(run.Log().empty());
  EXPECT_EQ(run.Log()[0], "Files and folders = " + std::to_string(want.records));
  EXPECT_EQ(run.Log().back(), "Fragmented files = 1");
  EXPECT_EQ(ReadFile(drive.img), before);
}

// FAT16 entry 0 with media byte F0 instead of F8.
void SpoilSignature(const std::string& img, const RawVolume& raw) {
  // Every FAT copy is changed, each starting sectors_per_fat after the one before: with 1 reserved
  // sector and 64 sectors per FAT, copy 1 would start at sector 65, byte 33280. The bytes F0 FF
  // are the little-endian entry FFF0.
  for (uint32_t copy = 0; copy < raw.fats; ++copy)
    WriteBytes(img, uint64_t(raw.reserved + copy * raw.sectors_per_fat) * raw.bytes_per_sector,
               {0xF0, 0xFF});
}

TEST(DriveSequence, SignatureQuestion) {
  struct Case {
    const char* what;
    bool interactive, map_shown, ig_sig;
    int answer;
    bool asked, rewritten;
  } cases[] = {
      {"asked, No leaves it", true, true, false, 7, true, false},
      {"asked, Yes rewrites it", true, true, false, 6, true, true},
      {"ignored by setting", true, true, true, 6, false, false},
      {"not in an analysis", false, true, false, 6, false, false},
      {"not before the map is shown", true, false, false, 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleDrive drive;
    RawVolume raw(drive.img);
    SpoilSignature(drive.img, raw);
    SequenceRun run;
    ASSERT_TRUE(run.Open(drive.img));
    run.program.MapShown = c.map_shown;
    run.sequence->IgSig = c.ig_sig;
    // The rows that expect no question still script a Yes, so one asked by mistake would also show
    // up as a rewritten FAT.
    run.host.answers = {c.answer};
    run.Run(c.interactive);
    EXPECT_FALSE(run.err.failed) << run.err.message;
    EXPECT_EQ(run.host.questions.size(), c.asked ? 1u : 0u);
    if (c.asked)
      EXPECT_EQ(run.host.questions[0],
                "The File Allocation Table has an incorrect signature.\rRewrite the signature?");
    // Read again from the file, since raw holds the image from before the run. The mask keeps just
    // the media byte of entry 0 in each copy.
    RawVolume after(drive.img);
    EXPECT_EQ(after.Next(0, 0) & 0xFF, c.rewritten ? 0xF8u : 0xF0u);
    EXPECT_EQ(after.Next(0, 1) & 0xFF, c.rewritten ? 0xF8u : 0xF0u);
    EXPECT_FALSE(run.Log().empty());
    EXPECT_EQ(run.Log().back(), "Fragmented files = 1");
  }
}

TEST(DriveSequence, DriveANeverGetsTheSignatureQuestion) {
  TempDir dir;
  MakeFat(dir.File("a.img"), 12, 1440);
  PutFile(dir.File("a.img"), "::/X.TXT", "x");
  RawVolume raw(dir.File("a.img"));
  // One byte per copy is enough: FAT12 packs entries into 12 bits, and the first byte holds the
  // low eight bits of entry 0.
  for (uint32_t copy = 0; copy < raw.fats; ++copy)
    WriteBytes(dir.File("a.img"),
               uint64_t(raw.reserved + copy * raw.sectors_per_fat) * raw.bytes_per_sector, {0xF9});
  WriteFile(dir.File("machine.ini"), "[drive A]\nimage=a.img\ntype=removable\n");
  SequenceRun run;
  ASSERT_TRUE(run.Open(dir.Path(), 'A', true));
  run.program.MapShown = true;
  run.sequence->IgSig = false;
  run.Run(true);
  EXPECT_FALSE(run.err.failed) << run.err.message;
  EXPECT_TRUE(run.host.questions.empty());
}

// Another process writes a free cluster of the image while the scan runs.
TEST(DriveSequence, AWriteByAnotherProgramRepeatsThePassWithTheNotice) {
  SampleDrive drive;
  RawVolume raw(drive.img);
  // A byte offset, not a cluster number. It lies near the end of the data area, far beyond the
  // sample's few files, so no file is harmed.
  const uint64_t free_cluster = raw.ClusterOffset(raw.clusters - 2);
  SequenceRun run;
  ASSERT_TRUE(run.Open(drive.img));
  int writes = 0;
  run.host.on_pump = [&] {
    // Waits until chains have been found, so the write lands during a scan, and fires once so that
    // the repeated pass can finish undisturbed.
    if (writes == 0 && run.analysis->chains.chain_count > 0) {
      ++writes;
      // bs=1 makes dd count seek in bytes, and conv=notrunc keeps the rest of the image, which dd
      // would otherwise cut off after the written bytes.
      Shell("printf 'other' | dd of=" + Quote(drive.img) +
            " bs=1 seek=" + std::to_string(free_cluster) + " conv=notrunc status=none");
    }
  };
  run.Run(true);
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(run.err.failed) << run.err.message;
  EXPECT_EQ(run.sequence->PassesRun(), 2);
  EXPECT_EQ(run.host.notices, std::vector<std::string>{
                                  "Another program or Windows itself\rhas written to the drive."});
  EXPECT_GE(run.host.notices_hidden, 1);
  RawVolume::Counts want = raw.Count();
  EXPECT_EQ(run.sequence->Totals().files, want.records);
  ASSERT_EQ(run.Log().size(), 4u);  // one summary, of the pass that completed
  EXPECT_EQ(run.Log()[3], "Fragmented files = 1");
  EXPECT_EQ(Fsck(drive.img).status, 0);
}

TEST(DriveSequence, StopBetweenPassesEndsTheNextPassAtOnce) {
  SampleDrive drive;
  RawVolume raw(drive.img);
  SequenceRun run;
  ASSERT_TRUE(run.Open(drive.img));
  bool done = false;
  run.host.on_pump = [&] {
    if (!done && run.analysis->chains.chain_count > 0) {
      done = true;
      // Stop pressed, and the volume changes: the scan gives up the pass unfinished.
      run.program.StopRequested = true;
      run.sequence->RequestStop();
      WriteBytes(drive.img, raw.ClusterOffset(raw.clusters - 2), {1, 2, 3});
    }
  };
  run.Run(true);
  EXPECT_FALSE(run.err.failed);
  // The changed volume leads to a second pass and the pending stop ends it, hence two passes but a
  // single log line.
  EXPECT_EQ(run.sequence->PassesRun(), 2);
  EXPECT_FALSE(run.sequence->Totals().complete);
  EXPECT_EQ(run.Log(), std::vector<std::string>{"Stopped"});
  EXPECT_FALSE(run.disk->State().device_open);
}

TEST(DriveSequence, RunTimeErrorsEndInTheErrorExit) {
  SampleDrive drive;
  {
    SequenceRun run;
    ASSERT_TRUE(run.Open(drive.img));
    // The exception leaves the host's callback in the middle of the operation, which must turn it
    // into an error state, log it and still release the volume.
    run.host.on_free_space_chart = [] { throw std::runtime_error("Subscript out of range"); };
    run.Run(true);
    EXPECT_EQ(run.err.failed, 1);
    EXPECT_TRUE(run.err.internal_error);
    EXPECT_EQ(run.err.code, "RunDriveOperation");
    EXPECT_EQ(run.Log(), (std::vector<std::string>{"* Err=Subscript out of range",
                                                   "* Source=RunDriveOperation"}));
    EXPECT_FALSE(run.disk->State().device_open);
  }
  {
    SequenceRun run;
    ASSERT_TRUE(run.Open(drive.img));
    // Running out of memory is kept apart from other exceptions: it has its own flag,
    // internal_error stays off and nothing is logged.
    run.host.on_free_space_chart = [] { throw std::bad_alloc(); };
    run.Run(true);
    EXPECT_EQ(run.err.failed, 1);
    EXPECT_TRUE(run.err.not_enough_memory);
    EXPECT_FALSE(run.err.internal_error);
    EXPECT_TRUE(run.Log().empty());
  }
  {
    // A drive another instance holds: the busy drive, nothing logged.
    SequenceRun holder, run;
    ASSERT_TRUE(holder.Open(drive.img));
    ASSERT_TRUE(holder.disk->OpenVolume(true));
    ASSERT_TRUE(holder.disk->AcquireWriteLock(false));
    // Open succeeds even while the holder has the volume locked; the refusal is expected from Run.
    ASSERT_TRUE(run.Open(drive.img));
    run.Run(true);
    EXPECT_EQ(run.err.failed, 1);
    EXPECT_TRUE(run.err.drive_busy) << run.err.message;
    holder.disk->ReleaseVolume();
  }
}

}  // namespace
}  // namespace sorbek::testkit
