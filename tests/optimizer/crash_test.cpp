// Crash safety: a defrag interrupted at any moment leaves every file whole, at its old or
// its new place, and nothing worse than lost clusters, whatever step of a batch of moves
// it falls in. Two ways: volumes rebuilt from the recorded writes as a power cut could leave
// them, and a process killed mid-run.
//
// SORBEK_CRASH_POINTS sets how many interruptions each test tries (default: a few dozen
// for CI); SORBEK_CRASH_SEED changes the random choices (default 1, reproducible).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "tests/optimizer/crash_replay.h"

namespace sorbek::testkit {
namespace {

Contents MakeVolume(const std::string& img, int bits, uint64_t kib, int spc) {
  MakeFat(img, bits, kib, spc);
  Contents c;
  Mmd(img, "::/Folder with a long name");
  Mmd(img, "::/Folder with a long name/inner");
  const size_t cluster = size_t(spc) * 512;
  for (int i = 0; i < 16; ++i) {
    Put(img, c, "::/A" + std::to_string(i) + ".BIN", cluster * (1 + i % 4) - 3 * i, i);
    if (i % 3 == 0)
      Put(img, c, "::/Folder with a long name/inner/n" + std::to_string(i), cluster + i, 50 + i);
  }
  for (int i = 0; i < 16; i += 2) Remove(img, c, "::/A" + std::to_string(i) + ".BIN");
  Put(img, c, "::/Folder with a long name/spread over the holes.dat", cluster * 11 + 5, 90);
  for (int i = 0; i < 20; ++i)
    Put(img, c, "::/Folder with a long name/inner/entry " + std::to_string(i) + ".txt", 40 + i,
        200 + i);
  Put(img, c, "::/TAIL.BIN", cluster * 6, 91);
  return c;
}

struct CrashLayout {
  int bits;
  uint64_t kib;
  int spc;
};

class PowerCut : public ::testing::TestWithParam<CrashLayout> {};

TEST_P(PowerCut, EveryFileWholeAtAnyCut) {
  const CrashLayout l = GetParam();
  TempDir dir;
  const std::string img = dir.File("v.img");
  Contents c = MakeVolume(img, l.bits, l.kib, l.spc);
  RecordedRun rec;
  // Generation by generation, without scratch runs: windows of folders and their content
  // as deep as the moves make them.
  rec.setup = [](engine::Optimizer& o) { o.batch_limits.barrier_bytes = 0; };
  ASSERT_TRUE(rec.Go(img, RunSettings{})) << rec.run.err.message;
  ASSERT_GT(rec.run.optimizer->moved_files, 0);
  // The moves went out in batches: fewer barriers than a single move needs apiece.
  EXPECT_LT(rec.recorder->Epochs(), size_t(rec.run.optimizer->moved_files) * 4);
  // Windows of several generations, and entries found at a queued folder's old place, are
  // what the cuts must cover.
  EXPECT_GE(rec.run.optimizer->batch_stats.deepest, 2u);
  EXPECT_GT(rec.run.optimizer->batch_stats.entries_at_old_parent, 0);
  const ReplayCount n = ReplayCuts(*rec.recorder, rec.step.before, c, dir.Path(),
                                   EnvInt("SORBEK_CRASH_POINTS", 30), {}, 12);
  const auto& b = rec.run.optimizer->batch_stats;
  std::printf(
      "FAT%d moves: %d states over %zu barrier groups for %d moves (%d windows, %d generations, "
      "up to %u in one, %d entries read at a queued folder's old place): %d lost, %d damaged\n",
      l.bits, n.states, rec.recorder->Epochs(), rec.run.optimizer->moved_files, b.windows,
      b.generations, b.deepest, b.entries_at_old_parent, n.lost, n.damaged);
}

INSTANTIATE_TEST_SUITE_P(Fat, PowerCut,
                         ::testing::Values(CrashLayout{12, 720, 1}, CrashLayout{16, 8192, 2},
                                           CrashLayout{32, 36000, 1}));

// The process is killed at random moments of a defrag of `original`, each time on a fresh
// copy.
void KillAtRandomMoments(const std::string& dir, const std::string& original, const Contents& c) {
  const std::string bytes = ReadFile(original);
  // How long a whole run takes, to spread the kills over it.
  const std::string img = dir + "/v.img";
  WriteFile(img, bytes);
  auto t0 = std::chrono::steady_clock::now();
  {
    DefragRun run;
    ASSERT_TRUE(run.Prepare(img, RunSettings{}));
    ASSERT_TRUE(run.Run()) << run.err.message;
  }
  const auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::mt19937 rng(EnvInt("SORBEK_CRASH_SEED", 1));
  std::uniform_int_distribution<long> when(0, std::max<long>(1, whole));
  const int kills = std::max(1, EnvInt("SORBEK_CRASH_POINTS", 30) / 3);
  for (int i = 0; i < kills; ++i) {
    WriteFile(img, bytes);
    const long delay = when(rng);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefragRun run;
      if (run.Prepare(img, RunSettings{})) run.Run();
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delay));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    CommandResult fsck = Fsck(img, false);
    EXPECT_EQ(UnexpectedFsckLine(fsck.output), "") << "killed after " << delay << " us\n"
                                                   << fsck.output;
    EXPECT_EQ(CompareContents(img, c), "") << "killed after " << delay << " us";
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(KilledRun, EveryFileWholeAfterAKill) {
  TempDir dir;
  const std::string original = dir.File("orig.img");
  Contents c = MakeVolume(original, 16, 8192, 2);
  KillAtRandomMoments(dir.Path(), original, c);
}

// Files grown in turn, as appends to several files at once leave them: pieces of one
// cluster written round-robin as files of their own, then the pieces of every second file
// deleted and the whole files written into the holes (mtools takes the first free
// clusters), then the same for the others. Each file's best place is then mostly the one
// the file before it leaves: the moves wait on each other in a long chain. Folders grow in
// the same rounds, by a cluster of entries each round (empty files, which have no clusters
// and never move), so their chains are links of the chain too; two of them hold a
// subfolder, and some of the files live in the folders and subfolders.
Contents ChainVolume(const std::string& img, int bits, uint64_t kib, int spc,
                     const std::string& dir) {
  MakeFat(img, bits, kib, spc);
  const size_t cluster = size_t(spc) * 512;
  constexpr int kFiles = 24;
  constexpr int kFolders = 3, kFolderRounds = 3;
  Contents c;
  std::vector<std::string> pieces[kFiles];
  namespace fs = std::filesystem;
  const std::string host = dir + "/chain";
  for (int round = 0; round < 5; ++round)
    fs::create_directories(host + "/r" + std::to_string(round));
  for (int k = 0; k < kFolders; ++k) Mmd(img, "::/D" + std::to_string(k));
  for (int k = 0; k < kFolders; k += 2) {
    Mmd(img, "::/D" + std::to_string(k) + "/SUB");
    Put(img, c, "::/D" + std::to_string(k) + "/SUB/EMPTY.TXT", 0, 0);
  }
  for (int k = 0; k < kFolders; ++k)
    for (int round = 0; round < kFolderRounds; ++round) {
      const std::string folder = host + "/d" + std::to_string(k) + "r" + std::to_string(round);
      fs::create_directories(folder);
      for (int e = 0; e < 16 * spc; ++e) {
        char name[16];
        std::snprintf(name, sizeof name, "E%d%d%03d", k, round, e);
        WriteFile(folder + "/" + name, "");
        c["::/D" + std::to_string(k) + "/" + name] = "";
      }
    }
  // Where the files go: some into the folders, so that folders move with their content.
  const std::string kHomes[] = {"::/", "::/D0/", "::/D1/", "::/D2/SUB/"};
  auto home = [](int i) { return i % 6 == 1 ? 1 : i % 6 == 3 ? 2 : i % 6 == 4 ? 3 : 0; };
  for (int half = 0; half < 2; ++half)
    for (int h = 0; h < 4; ++h)
      fs::create_directories(host + "/h" + std::to_string(half) + std::to_string(h));
  Mmd(img, "::/P");
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(10 + i) + ".BIN";
    const size_t clusters = 2 + i % 4;
    const std::string bytes = Pattern(cluster * clusters - 7 * i, 300 + i);
    c[kHomes[home(i)] + name] = bytes;
    WriteFile(host + "/h" + std::to_string(i % 2) + std::to_string(home(i)) + "/" + name, bytes);
    for (size_t r = 0; r < clusters; ++r) {
      const std::string piece = "P" + std::to_string(10 + i) + "." + std::to_string(r);
      WriteFile(host + "/r" + std::to_string(r) + "/" + piece, std::string(cluster, 'p'));
      pieces[i].push_back("::/P/" + piece);
    }
  }
  auto mtools = [&](const std::string& line) {
    CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 " + line);
    ASSERT_EQ(r.status, 0) << line << "\n" << r.output;
  };
  for (int round = 0; round < 5; ++round) {
    mtools("mcopy -i " + Quote(img) + " " + Quote(host + "/r" + std::to_string(round)) +
           "/* ::/P/");
    for (int k = 0; k < kFolders && round < kFolderRounds; ++k)
      mtools("mcopy -i " + Quote(img) + " " +
             Quote(host + "/d" + std::to_string(k) + "r" + std::to_string(round)) + "/* ::/D" +
             std::to_string(k) + "/");
  }
  for (int half = 0; half < 2; ++half) {
    std::string del = "mdel -i " + Quote(img);
    for (int i = half; i < kFiles; i += 2)
      for (const std::string& p : pieces[i]) del += " " + Quote(p);
    mtools(del);
    // FAT32 keeps a next-free hint: set back to the start so that the holes are taken.
    if (bits == 32) WriteBytes(img, 512 + 492, {2, 0, 0, 0});
    for (int h = 0; h < 4; ++h) {
      const std::string from = host + "/h" + std::to_string(half) + std::to_string(h);
      if (!fs::is_empty(from))
        mtools("mcopy -i " + Quote(img) + " " + Quote(from) + "/* " + kHomes[h]);
    }
  }
  mtools("mdeltree -i " + Quote(img) + " ::/P");
  return c;
}

// The first FAT of an image.
std::string FirstFat(const std::string& img) {
  const std::vector<uint8_t> boot = ReadBytes(img, 0, 512);
  const uint32_t bps = boot[11] | boot[12] << 8;
  const uint32_t reserved = boot[14] | boot[15] << 8;
  uint32_t sectors = boot[22] | boot[23] << 8;
  if (sectors == 0) sectors = boot[36] | boot[37] << 8 | boot[38] << 16 | uint32_t(boot[39]) << 24;
  const std::vector<uint8_t> fat = ReadBytes(img, uint64_t(reserved) * bps, size_t(sectors) * bps);
  return std::string(fat.begin(), fat.end());
}

class ChainPowerCut : public ::testing::TestWithParam<CrashLayout> {};

// A run of the chain volume with the given cost of a barrier: every file whole after a cut
// anywhere, and the same layout as when the same moves go out generation by generation.
void ReplayChainRun(const CrashLayout& l, uint64_t barrier_bytes, bool more_rounds) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  Contents c = ChainVolume(img, l.bits, l.kib, l.spc, dir.Path());
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string by_generations = dir.File("g.img");
  WriteFile(by_generations, ReadFile(img));

  RecordedRun rec;
  rec.setup = [&](engine::Optimizer& o) { o.batch_limits.barrier_bytes = barrier_bytes; };
  ASSERT_TRUE(rec.Go(img, RunSettings{})) << rec.run.err.message;
  const auto& b = rec.run.optimizer->batch_stats;
  ASSERT_GT(b.staged_windows, 0);
  // Folders among the files through scratch runs, some with subfolders whose ".." followed,
  // and files inside them whose entries were written into the folders' copies.
  EXPECT_GT(b.staged_folders, 0);
  EXPECT_GT(b.staged_links, 0);
  EXPECT_GT(b.entries_in_copies, 0);
  if (more_rounds) {
    // Fewer files written twice: more of them wait at their old places for a later round.
    EXPECT_GT(b.most_rounds, 2u);
    EXPECT_GT(b.staged_moves, 0);
    EXPECT_GT(b.late_moves, 5);
  } else {
    EXPECT_GT(b.staged_moves, 10);
  }
  EXPECT_EQ(CompareContents(img, c), "");
  {
    CommandResult fsck = Fsck(img, false);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  }
  {
    DefragRun run;
    ASSERT_TRUE(run.Prepare(by_generations, RunSettings{}));
    run.optimizer->batch_limits.barrier_bytes = 0;
    ASSERT_TRUE(run.Run()) << run.err.message;
    EXPECT_EQ(run.optimizer->batch_stats.staged_windows, 0);
    EXPECT_GT(run.optimizer->batch_stats.deepest, 2u);
  }
  EXPECT_TRUE(FirstFat(img) == FirstFat(by_generations));

  const ReplayCount n = ReplayCuts(*rec.recorder, rec.step.before, c, dir.Path(),
                                   EnvInt("SORBEK_CRASH_POINTS", 30), {}, 12);
  std::printf(
      "FAT%d chain, barriers worth %llu bytes: %d states over %zu barrier groups for %d moves "
      "(%d windows, %d in rounds with %d moves through scratch runs, %d folders, %d subfolder "
      "links and %d entries written into a folder's copy, %d moves straight from the old place "
      "after round one, up to %u rounds, %d generations, up to %u in one): %d lost, %d "
      "damaged\n",
      l.bits, static_cast<unsigned long long>(barrier_bytes), n.states, rec.recorder->Epochs(),
      rec.run.optimizer->moved_files, b.windows, b.staged_windows, b.staged_moves, b.staged_folders,
      b.staged_links, b.entries_in_copies, b.late_moves, b.most_rounds, b.generations, b.deepest,
      n.lost, n.damaged);
}

// Moves that would wait on each other generation after generation go in rounds, some
// through scratch runs: a cut anywhere leaves every file whole. At the default cost of a
// barrier this small window takes two rounds; with a barrier worth two clusters it takes
// more, and fewer files go through scratch runs.
TEST_P(ChainPowerCut, EveryFileWholeAtAnyCutAndTheLayoutAsGenerationByGeneration) {
  ReplayChainRun(GetParam(), engine::BatchLimits().barrier_bytes, false);
}

TEST_P(ChainPowerCut, InMoreRoundsEveryFileWholeAtAnyCut) {
  ReplayChainRun(GetParam(), 1024u * GetParam().spc, true);
}

INSTANTIATE_TEST_SUITE_P(Fat, ChainPowerCut,
                         ::testing::Values(CrashLayout{12, 720, 1}, CrashLayout{16, 8192, 2},
                                           CrashLayout{32, 36000, 1}));

// The drive's device, which at its `at`-th barrier gives the image a new modification time,
// as another program's write would.
class TouchedAtBarrier : public RecordingDevice {
 public:
  TouchedAtBarrier(std::unique_ptr<platform::VolumeDevice> inner, std::string image, int at)
      : RecordingDevice(std::move(inner)), image_(std::move(image)), at_(at) {}
  bool Barrier() override {
    if (++barriers_ == at_) utimensat(AT_FDCWD, image_.c_str(), nullptr, 0);
    return RecordingDevice::Barrier();
  }

 private:
  std::string image_;
  int at_;
  int barriers_ = 0;
};

// Another program writes while a window goes out in rounds: seen at the next yield of the
// lock (the small sector buffer makes every copy yield), it ends the window with the round
// under way. Every file stays whole where the medium has it, and the run goes on from the
// FAT read again.
TEST(ChainRounds, AWriteByAnotherProgramEndsTheWindowWithEveryFileWhole) {
  TempDir dir;
  const std::string original = dir.File("orig.img");
  Contents c = ChainVolume(original, 16, 8192, 2, dir.Path());
  ASSERT_FALSE(HasFatalFailure());
  int cut_short = 0;
  for (int at = 1; at <= 16; ++at) {
    SCOPED_TRACE("touched at barrier " + std::to_string(at));
    const std::string img = dir.File("v.img");
    WriteFile(img, ReadFile(original));
    std::unique_ptr<TouchedAtBarrier> device;
    DefragRun run;
    run.device_override = [&](platform::Machine& m) -> platform::VolumeDevice* {
      std::string error;
      device = std::make_unique<TouchedAtBarrier>(m.MakeDevice('C', &error), img, at);
      return device.get();
    };
    ASSERT_TRUE(run.Prepare(img, RunSettings{.block_writes = true, .sector_buffer_bytes = 512}));
    run.optimizer->batch_limits.barrier_bytes = 2048;
    run.Run();
    cut_short += run.optimizer->batch_stats.rounds_cut_short;
    CommandResult fsck = Fsck(img);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(CompareContents(img, c), "");
  }
  EXPECT_GT(cut_short, 0);
}

TEST(KilledRun, EveryFileWholeAfterAKillWhileMovesGoThroughScratchRuns) {
  TempDir dir;
  const std::string original = dir.File("orig.img");
  Contents c = ChainVolume(original, 32, 36000, 1, dir.Path());
  ASSERT_FALSE(HasFatalFailure());
  KillAtRandomMoments(dir.Path(), original, c);
}

}  // namespace
}  // namespace sorbek::testkit
