// sorbek-cli swapfile: the words it refuses, a size the Swap page refuses, and one whole
// setup with its JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/testkit/fat_tools.h"

namespace sorbek {
namespace {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

// args goes to the shell as written, so callers quote the paths in it.
std::string Cli(const std::string& args) { return testkit::CliPath() + " " + args; }

TEST(SwapfileCli, RefusesWhatItCannotDoAndChangesNothing) {
  TempDir dir;
  const std::string m = dir.File("m");
  ASSERT_EQ(Shell(Cli("machine init " + Quote(m))).status, 0);
  // Status 2 answers words the command does not accept: here no --min, then an image path in place
  // of a drive, then an unknown option. A size turned down further on gives status 1.
  EXPECT_EQ(Shell(Cli("swapfile C: --machine " + Quote(m))).status, 2);
  EXPECT_EQ(Shell(Cli("swapfile " + Quote(m + "/c.img") + " --min 48")).status, 2);
  EXPECT_EQ(Shell(Cli("swapfile C: --min 48 --bogus --machine " + Quote(m))).status, 2);
  // A maximum below the minimum is named as such, not a silent refusal.
  const auto low_max = Shell(Cli("swapfile C: --min 64 --max 40 --machine " + Quote(m)));
  EXPECT_EQ(low_max.status, 2);
  EXPECT_NE(low_max.output.find("--max must be 0 (no maximum) or at least 64"), std::string::npos)
      << low_max.output;
  // 64 MB of memory: at least 44 MB.
  const auto small = Shell(Cli("swapfile C: --min 40 --yes --machine " + Quote(m)));
  EXPECT_EQ(small.status, 1) << small.output;
  EXPECT_NE(small.output.find("The swapfile size must be at least 44MB"), std::string::npos)
      << small.output;
  // A setup that had begun would be visible here; the registry must not mention the program after
  // the refusals.
  EXPECT_EQ(testkit::ReadFile(m + "/registry.reg").find("Sorbek.exe"), std::string::npos);
}

TEST(SwapfileCli, RunsEveryStageAndPrintsTheChecklist) {
  TempDir dir;
  const std::string m = dir.File("m");
  ASSERT_EQ(Shell(Cli("machine init " + Quote(m))).status, 0);
  // The progress lines go to a file of their own, because the parse below fails on output that is
  // not pure JSON.
  const auto r = Shell("(" + Cli("swapfile C: --min 48 --yes --json --machine " + Quote(m)) +
                       " 2>" + Quote(dir.File("progress.txt")) + ")");
  ASSERT_EQ(r.status, 0) << r.output << testkit::ReadFile(dir.File("progress.txt"));
  const auto j = nlohmann::json::parse(r.output);
  EXPECT_EQ(j["schema"], 1);
  EXPECT_EQ(j["command"], "swapfile");
  EXPECT_TRUE(j["finished"].get<bool>());
  // ASSERT, as the first two stages are indexed next.
  ASSERT_GE(j["stages"].size(), 3u);
  EXPECT_EQ(j["stages"][0]["stage"], "setup");
  // The 48 is the value given to --min, and the 0 stands where no --max was given.
  EXPECT_EQ(j["stages"][1]["command"], "^1C,48,0,4096");
  const std::string progress = testkit::ReadFile(dir.File("progress.txt"));
  EXPECT_NE(progress.find("[>] Clearing the new swapfile area"), std::string::npos) << progress;
  EXPECT_NE(progress.find("[x] Finishing setup"), std::string::npos) << progress;
  // One run from the cluster after the root's.
  const auto runs = Shell("mshowfat -i " + Quote(m + "/c.img") + " ::/WIN386.SWP");
  // Clusters 3 to 12290 are 12288 clusters, which is exactly 48 MB at 4096 bytes each. A second
  // run would mean the file is in pieces.
  EXPECT_NE(runs.output.find("<3-12290>"), std::string::npos) << runs.output;
  EXPECT_EQ(testkit::Fsck(m + "/c.img").status, 0);
}

}  // namespace
}  // namespace sorbek
