/*
 * Runs the command-line program as a separate process on a machine directory of its own and checks
 * the exit status, the printed text and the registry file left on disk. One machine serves the
 * whole suite, so what one test writes is still there for the next, and a test that damages the
 * registry has to put it back. Status 2 means wrong words on the command line, 1 a registry that
 * cannot be read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry/registry.h"
#include "tests/testkit/fat_tools.h"
#include "tuning/internet_tuning.h"
#include "tuning/system_tuning.h"

namespace sorbek::tuning {
namespace {

using namespace platform::win32;
using testkit::Quote;
using testkit::Shell;

class TuneCli : public ::testing::Test {
 protected:
  // Runs once for the suite. A directory left under the same process number is cleared first, so
  // init starts from nothing.
  static void SetUpTestSuite() {
    dir_ =
        std::filesystem::temp_directory_path() / ("sorbek-tune-cli-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_EQ(Shell(Quote(testkit::CliPath()) + " machine init " + Quote(dir_.string())).status, 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static testkit::CommandResult Cli(const std::string& words) {
    return Shell(Quote(testkit::CliPath()) + " " + words + " --machine " + Quote(dir_.string()));
  }
  static std::string Registry() { return testkit::ReadFile((dir_ / "registry.reg").string()); }
  static std::filesystem::path dir_;
};
std::filesystem::path TuneCli::dir_;

TEST_F(TuneCli, RefusalsAreUsageErrorsAndChangeNothing) {
  const std::string before = Registry();
  // 336 and 2730 lie one step outside 337 and 2729, 15 and 65 one step outside 16 and 64.
  for (const char* words :
       {"tune internet", "tune internet --connection fibre", "tune system",
        "tune system --cache custom --names 336", "tune system --cache custom --names 2730",
        "tune system --cache custom --paths 65", "tune system --cache custom --paths 15",
        "tune system --cache custom --names many", "tune system --cache server --names 400",
        "tune system --conservative-swap maybe", "tune show --yes"}) {
    EXPECT_EQ(Cli(words).status, 2) << words;
  }
  EXPECT_EQ(Registry(), before);
}

TEST_F(TuneCli, AppliedValuesAreInTheRegistryAndShowDescribesThem) {
  ASSERT_EQ(Cli("tune internet --connection pppoe --browser-connections more").status, 0);
  ASSERT_EQ(Cli("tune system --cache custom --names 2729 --paths 16 --fast-dll-unload on").status,
            0);
  // Opened afresh from the file, so the test sees what the program saved and nothing held in
  // memory.
  platform::Registry reg((dir_ / "registry.reg").string());
  // 1492 is the 1500 bytes of an Ethernet payload less the 8 that PPPoE takes.
  for (const auto& e : GetNetTrans(reg)) EXPECT_EQ(e.mtu, 1492u) << e.subkey;
  HKEY k{};
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kTemplatesKey) + "\\Custom", 0,
                             KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD names = 0, paths = 0;
  EXPECT_EQ(reg.QueryDword(k, "NameCache", &names), ERROR_SUCCESS);
  EXPECT_EQ(reg.QueryDword(k, "PathCache", &paths), ERROR_SUCCESS);
  reg.RegCloseKey(k);
  EXPECT_EQ(names, 2729u);
  EXPECT_EQ(paths, 16u);
  const auto show = Cli("tune show");
  ASSERT_EQ(show.status, 0);
  EXPECT_NE(show.output.find("Your connection settings are for DSL using PPPoE."),
            std::string::npos);
  EXPECT_NE(show.output.find("Additional browser connections are enabled."), std::string::npos);
  EXPECT_NE(show.output.find("Custom (2729 file names, 16 paths)"), std::string::npos);
  EXPECT_NE(show.output.find("Unload unused DLLs faster: on"), std::string::npos);
  // Back to Windows' defaults: the values are gone again.
  ASSERT_EQ(Cli("tune internet --connection default --browser-connections default").status, 0);
  EXPECT_NE(Cli("tune show").output.find("Your connection settings are the Windows default."),
            std::string::npos);
}

TEST_F(TuneCli, ARegistryThatCannotBeReadIsReportedAndKept) {
  // The other tests share this file, so its good content is kept to be written back at the end.
  const std::string saved = Registry();
  testkit::WriteFile((dir_ / "registry.reg").string(), "garbage\n");
  const auto r = Cli("tune internet --connection cable");
  // The words are right, so this is a failure (1) and not a usage error (2).
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error accessing registry"), std::string::npos);
  // Saving over a file that could not be read would lose what it still holds.
  EXPECT_EQ(Registry(), "garbage\n");
  testkit::WriteFile((dir_ / "registry.reg").string(), saved);
}

}  // namespace
}  // namespace sorbek::tuning
