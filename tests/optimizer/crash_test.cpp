// Crash safety: a defrag interrupted at any moment leaves every file whole, at its old or
// its new place, and nothing worse than lost clusters. Two ways: volumes rebuilt from the
// recorded writes as a power cut could leave them, and a process killed mid-run.
//
// SORBEK_CRASH_POINTS sets how many interruptions each test tries (default: a few dozen
// for CI); SORBEK_CRASH_SEED changes the random choices (default 1, reproducible).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/optimizer/defrag_fixture.h"
#include "tests/optimizer/recording_device.h"

namespace sorbek::testkit {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// fsck.fat -n findings a crash may leave: lost clusters, the two FAT copies differing (the
// first is the newer and is used), the free count. Anything else is a fault. Returns the
// first line that is not allowed.
std::string UnexpectedFsckLine(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  static const char* const kAllowed[] = {
      "fsck.fat ",
      "Reclaimed ",
      "FATs differ but appear to be intact.",
      "  Using first FAT.",
      "Leaving filesystem unchanged.",
      // The free count is marked unknown before the first FAT write of a run.
      "Free cluster summary uninitialized",
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bool ok = false;
    for (const char* a : kAllowed) ok = ok || line.rfind(a, 0) == 0;
    // "image.img: 12 files, 300/4000 clusters"
    ok = ok || line.find(" files, ") != std::string::npos;
    if (!ok) return line;
  }
  return "";
}

// Records the writes of the defrag pass only: the placeholder the sequence creates through
// the file system before it is part of the starting point.
struct RecordingStep : engine::DefragStep {
  engine::Optimizer* inner = nullptr;
  RecordingDevice* device = nullptr;
  std::string image;
  std::string before;
  void ResetPass() override { inner->ResetPass(); }
  void RunDefragPass() override {
    before = ReadFile(image);
    device->recording = true;
    inner->RunDefragPass();
    device->recording = false;
  }
  int32_t FragmentsLeft() const override { return inner->FragmentsLeft(); }
  std::vector<uint32_t> FragmentFiles() const override { return inner->FragmentFiles(); }
  bool FindEntryPath(uint32_t file, std::string* path) override {
    return inner->FindEntryPath(file, path);
  }
  void ClearTables() override { inner->ClearTables(); }
};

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

  RecordingDevice* recorder = nullptr;
  RecordingStep step;
  DefragRun run;
  run.device_override = [&](platform::Machine& m) -> platform::VolumeDevice* {
    std::string error;
    static std::unique_ptr<RecordingDevice> keep;
    keep = std::make_unique<RecordingDevice>(m.MakeDevice('C', &error));
    recorder = keep.get();
    return recorder;
  };
  run.step_override = &step;
  ASSERT_TRUE(run.Prepare(img, RunSettings{}));
  step.inner = run.optimizer.get();
  step.device = recorder;
  step.image = img;
  ASSERT_TRUE(run.Run()) << run.err.message;
  ASSERT_GT(run.optimizer->moved_files, 0);
  ASSERT_FALSE(step.before.empty());

  const std::vector<uint8_t> before(step.before.begin(), step.before.end());
  const size_t epochs = recorder->Epochs();
  const int points = EnvInt("SORBEK_CRASH_POINTS", 30);
  std::mt19937 rng(EnvInt("SORBEK_CRASH_SEED", 1));
  std::uniform_int_distribution<size_t> pick(0, epochs - 1);
  const std::string cut_img = dir.File("cut.img");
  for (int i = 0; i < points; ++i) {
    // The first points walk the start of the run step by step, the rest are spread at random.
    const size_t epoch = i < 12 ? std::min<size_t>(i, epochs - 1) : pick(rng);
    std::vector<uint8_t> bytes = recorder->CutAt(before, epoch, rng);
    WriteFile(cut_img, std::string(bytes.begin(), bytes.end()));
    CommandResult fsck = Fsck(cut_img, false);
    EXPECT_EQ(UnexpectedFsckLine(fsck.output), "")
        << "cut in group " << epoch << " of " << epochs << "\n"
        << fsck.output;
    EXPECT_EQ(CompareContents(cut_img, c), "") << "cut in group " << epoch;
    if (HasFailure()) break;
  }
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
