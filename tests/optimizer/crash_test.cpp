// Crash safety: a defrag interrupted at any moment leaves every file whole, at its old or
// its new place, and nothing worse than lost clusters, whatever step of a batch of moves
// it falls in. Two ways: volumes rebuilt from the recorded writes as a power cut could leave
// them, and a process killed mid-run.
//
// SORBEK_CRASH_POINTS sets how many interruptions each test tries (default: a few dozen
// for CI); SORBEK_CRASH_SEED changes the random choices (default 1, reproducible).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The process is killed at random moments of a defrag, each time on a fresh copy.
TEST(KilledRun, EveryFileWholeAfterAKill) {
  TempDir dir;
  const std::string original = dir.File("orig.img");
  Contents c = MakeVolume(original, 16, 8192, 2);
  const std::string bytes = ReadFile(original);
  // How long a whole run takes, to spread the kills over it.
  const std::string img = dir.File("v.img");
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
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace sorbek::testkit
