// sorbek-cli contig killed at random moments, each time on a fresh copy of a volume where
// other files must step aside first (and, in the second layout, the file cannot be moved
// whole and is made contiguous in place): every file stays whole with its old content, and
// fsck.fat finds nothing worse than lost clusters.
//
// SORBEK_CRASH_POINTS sets how many kills (a third of it; default 10), SORBEK_CRASH_SEED
// the random choices (default 1).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "tests/contig/contig_fixture.h"

namespace sorbek::testkit {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

pid_t StartContig(const std::string& image) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string cli = CliPath();
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(cli.c_str(), cli.c_str(), "contig", image.c_str(), "TARGET.BIN", nullptr);
    _exit(127);
  }
  return child;
}

struct KillLayout {
  const char* name;
  HoleLayout holes;
  bool in_place;
};

class KilledContig : public ::testing::TestWithParam<KillLayout> {};

TEST_P(KilledContig, EveryFileWholeAfterAKill) {
  TempDir dir;
  const std::string original = dir.File("orig.img");
  Contents c = MakeHoleLayout(original, GetParam().holes);
  const std::string bytes = ReadFile(original);
  const CommandResult plan = Cli("contig " + Quote(original) + " TARGET.BIN --dry-run --json");
  EXPECT_NE(plan.output.find(GetParam().in_place ? "\"in_place\": true" : "\"in_place\": false"),
            std::string::npos)
      << plan.output;
  const std::string img = dir.File("v.img");
  WriteFile(img, bytes);
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(StartContig(img), &status, 0);
  const long whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(FromMshowfat(img, "::/TARGET.BIN").extents, 1u);

  std::mt19937 rng(EnvInt("SORBEK_CRASH_SEED", 1));
  std::uniform_int_distribution<long> when(0, std::max<long>(1, whole));
  const int kills = std::max(1, EnvInt("SORBEK_CRASH_POINTS", 30) / 3);
  for (int i = 0; i < kills; ++i) {
    WriteFile(img, bytes);
    const long delay = when(rng);
    const pid_t child = StartContig(img);
    ASSERT_GT(child, 0);
    usleep(static_cast<useconds_t>(delay));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    const CommandResult fsck = Fsck(img);
    EXPECT_EQ(UnexpectedFsckLine(fsck.output), "") << "killed after " << delay << " us\n"
                                                   << fsck.output;
    EXPECT_EQ(CompareContents(img, c), "") << "killed after " << delay << " us";
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KilledContig,
    ::testing::Values(
        // 600 clusters in 30 holes; no free run longer than 200, so fifteen files move aside.
        KillLayout{"FilesMoveAside", {16, 8192, 200, 20, 200, 600, 0}, false},
        // The same with 1100 clusters more in use: 500 free cannot hold a second copy, so
        // it is made contiguous in place, piece by piece.
        KillLayout{"InPlace", {16, 8192, 200, 20, 200, 600, 1100}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorbek::testkit
