/*
 * Tests the internet and system tuning functions on a real registry file and a SYSTEM.INI held in
 * memory. Each test starts from a fresh default Windows 98 registry in a directory of its own,
 * makes a choice, applies it and reads the stored values back. The lines and numbers shown must
 * follow from what is stored, and an apply that fails to save must leave both the registry and
 * SYSTEM.INI as they were. Such failures come from a hook in the registry's save, a store that
 * refuses writes and a file that is no registry.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/default_machine/windows98_registry.h"
#include "platform/registry/regedit_text.h"
#include "tuning/internet_tuning.h"
#include "tuning/system_tuning.h"

namespace sorbek::tuning {
namespace {

using namespace platform::win32;
namespace fs = std::filesystem;

// Build 2222 is what marks Second Edition, and that decides whether the connection-sharing MTU is
// read and written.
const platform::VersionInfo kWin98Se{4, 10, 2222, "4.10.2222"};
const platform::VersionInfo kWin98{4, 10, 1998, "4.10.1998"};
const platform::VersionInfo kWin95{4, 0, 950, "4.00.950"};

// Binary mode keeps the line ends as they are, so two readings can be compared byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// SYSTEM.INI and friends kept in memory.
class MemoryStore : public platform::IniFileStore {
 public:
  // A path not in the map is a missing file, and *bytes is then left untouched.
  ReadResult Read(const std::string& path, std::string* bytes) override {
    auto it = files.find(Upper(path));
    if (it == files.end()) return ReadResult::kMissing;
    *bytes = it->second;
    return ReadResult::kOk;
  }
  bool Write(const std::string& path, const std::string& bytes) override {
    // Refused before the map is touched, so a failed write keeps the old content.
    if (fail_writes) return false;
    files[Upper(path)] = bytes;
    return true;
  }
  // 5 is the Win32 code for access denied.
  uint32_t LastError() const override { return fail_writes ? 5 : 0; }
  // Windows file names ignore case, so the map is keyed in capitals; tests that use `files`
  // directly must spell the path that way. The cast to unsigned char is needed because toupper is
  // undefined for negative values other than EOF.
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  std::map<std::string, std::string> files;
  bool fail_writes = false;
};

class TuningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name together keep tests running at the same time out of
    // each other's files.
    dir_ = fs::temp_directory_path() /
           ("sorbek-tuning-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "registry.reg").string();
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // registry opens it.
    std::ofstream(path_) << platform::FormatRegedit4(platform::Windows98Registry());
    reg_ = std::make_unique<platform::Registry>(path_);
    store_.files["C:\\WINDOWS\\SYSTEM.INI"] =
        "[boot]\r\nshell=Explorer.exe\r\n[386Enh]\r\nwoafont=dosapp.fon\r\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A value of an HKEY_LOCAL_MACHINE key: its type and data as text (a 4-byte value as
  // its number); "" when it is missing.
  std::string Value(const std::string& key, const std::string& name, DWORD* type = nullptr) {
    HKEY k{};
    if (reg_->RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
    DWORD t = 0;
    uint8_t data[256];
    DWORD size = sizeof data;
    LONG r = reg_->RegQueryValueEx(k, name, &t, data, &size);
    reg_->RegCloseKey(k);
    if (r != ERROR_SUCCESS) return "";
    if (type) *type = t;
    // The stored size of a string counts its closing zero, which is dropped here; a size of 0 has
    // none to drop.
    if (t == REG_SZ) return std::string(reinterpret_cast<char*>(data), size ? size - 1 : 0);
    // Lowest byte first: A5 02 00 00 is 165 + 2 * 256 = 677. The top byte is made unsigned before
    // the shift, so a set high bit cannot overflow an int.
    DWORD v = data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24;
    return std::to_string(v);
  }
  // Makes the key if it is missing. An empty `v` deletes the value, so a table case can ask for a
  // value that is absent.
  void SetString(const std::string& key, const std::string& name, const std::string& v) {
    HKEY k{};
    ASSERT_EQ(reg_->RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k, nullptr), 0);
    if (v.empty())
      reg_->RegDeleteValue(k, name);  // may not be there
    else
      ASSERT_EQ(reg_->SetString(k, name, v), 0);
    reg_->RegCloseKey(k);
  }
  // The result only points at the ProfileStrings that the fixture owns. Another call replaces that
  // object, so a SystemIni from an earlier call must not be used afterwards.
  SystemIni Ini() {
    profiles_ = std::make_unique<platform::ProfileStrings>(store_, "C:\\WINDOWS");
    return {profiles_.get(), "C:\\WINDOWS\\SYSTEM.INI"};
  }
  std::string IniText() { return store_.files["C:\\WINDOWS\\SYSTEM.INI"]; }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<platform::Registry> reg_;
  MemoryStore store_;
  std::unique_ptr<platform::ProfileStrings> profiles_;
};

TEST_F(TuningTest, ConnectionProfileLineFollowsTheInstancesAndTheReceiveWindow) {
  // 576 with 1500 gives the classes 1 | 4 = 5, which has no line of its own, so Custom. For 576
  // the segment is 536 bytes: 23584 is 44 of them, but 8192 leaves a remainder of 152 and turns
  // dial-up into Custom. With 1500 the same 8192 does no harm, because the window is not looked at
  // for class 4.
  struct Case {
    const char* mtu0;
    const char* mtu2;
    const char* window;  // "" : none
    const char* line;
  } cases[] = {
      {"576", "1500", "", "Custom."},
      {"", "", "", "the Windows default."},
      {"576", "", "23584", "for dial-up."},
      {"576", "", "8192", "Custom."},
      {"1500", "", "8192", "for Cable/DSL."},
      {"1492", "1492", "63888", "for DSL using PPPoE."},
      {"1400", "", "", "Custom."},
  };
  const std::string net = kNetTransKey;
  for (const Case& c : cases) {
    SetString(net + "\\0000", "MaxMTU", c.mtu0);
    SetString(net + "\\0002", "MaxMTU", c.mtu2);
    // The default machine holds 1500 here, which Second Edition would mix into the class, so it is
    // removed and the two instances decide alone.
    SetString(kIcSharingKey, "internetMTU", "");
    SetString(kMstcpKey, "DefaultRcvWindow", c.window);
    EXPECT_EQ(ShowConnectionProfile(*reg_, kWin98Se).connection,
              std::string("Your connection settings are ") + c.line)
        << c.mtu0 << "/" << c.mtu2 << "/" << c.window;
  }
}

TEST_F(TuningTest, TheDefaultMachineHasTwoTcpIpInstancesOfDifferentMtu) {
  auto instances = GetNetTrans(*reg_);
  ASSERT_EQ(instances.size(), 2u);  // NetBEUI between them is not one
  EXPECT_EQ(instances[0].subkey, "0000");
  EXPECT_EQ(instances[0].mtu, 1500u);
  EXPECT_EQ(instances[1].subkey, "0002");
  // No MaxMTU is stored for this one; the 0 adds nothing to the class, so the 1500 of the other
  // decides the line.
  EXPECT_EQ(instances[1].mtu, 0u);
  EXPECT_EQ(ShowConnectionProfile(*reg_, kWin98Se).connection,
            "Your connection settings are for Cable/DSL.");
}

TEST_F(TuningTest, EachConnectionProfileIsWrittenWithItsTypesAndRestoreDeletesThem) {
  // Each window is 44 segments of the MTU less 40 bytes of IP and TCP headers: (1500 - 40) * 44 =
  // 64240, (1492 - 40) * 44 = 63888, (576 - 40) * 44 = 23584.
  struct Case {
    int box;
    const char* mtu;
    const char* window;
  } cases[] = {{2, "1500", "64240"}, {3, "1492", "63888"}, {4, "576", "23584"}};
  for (const Case& c : cases) {
    InternetChoice choice;
    choice.Check(c.box);
    ASSERT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), choice, kWin98Se), TuneResult::kDone);
    DWORD type = 0;
    for (const char* sub : {"\\0000", "\\0002"}) {
      EXPECT_EQ(Value(std::string(kNetTransKey) + sub, "MaxMTU", &type), c.mtu);
      EXPECT_EQ(type, REG_SZ);
    }
    EXPECT_EQ(Value(std::string(kNetTransKey) + "\\0001", "MaxMTU"), "");  // NetBEUI untouched
    EXPECT_EQ(Value(kIcSharingKey, "internetMTU"), c.mtu);
    EXPECT_EQ(Value(kMstcpKey, "DefaultRcvWindow", &type), c.window);
    EXPECT_EQ(type, REG_SZ);
    for (auto [name, v] : {std::pair{"DefaultTTL", "64"},
                           {"PMTUDiscovery", "0"},
                           {"PMTUBlackHoleDetect", "0"},
                           {"Tcp1323Opts", "0"},
                           {"SackOpts", "1"}}) {
      EXPECT_EQ(Value(kMstcpKey, name, &type), v) << name;
      EXPECT_EQ(type, REG_SZ) << name;
    }
    EXPECT_EQ(Value(kMstcpParametersKey, "MaxDupAcks", &type), "3");
    EXPECT_EQ(type, REG_DWORD);
  }
  // Box 5 goes through the same keys as the profiles but deletes each value instead of setting it.
  InternetChoice restore;
  restore.Check(5);
  ASSERT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), restore, kWin98Se), TuneResult::kDone);
  EXPECT_EQ(Value(std::string(kNetTransKey) + "\\0000", "MaxMTU"), "");
  EXPECT_EQ(Value(kIcSharingKey, "internetMTU"), "");
  for (const char* name : {"DefaultRcvWindow", "DefaultTTL", "PMTUDiscovery", "SackOpts"})
    EXPECT_EQ(Value(kMstcpKey, name), "") << name;
  EXPECT_EQ(Value(kMstcpParametersKey, "MaxDupAcks"), "");
  EXPECT_EQ(ShowConnectionProfile(*reg_, kWin98Se).connection,
            "Your connection settings are the Windows default.");
}

TEST_F(TuningTest, CheckBoxesExcludeEachOtherAndTheFirstConnectionBoxWins) {
  InternetChoice c;
  c.Check(2);
  c.Check(5);  // 5 clears only 6: cable stays checked and is applied, not the restore
  EXPECT_TRUE(c.box[2]);
  c.Check(6);
  EXPECT_FALSE(c.box[5]);
  c.Check(5);
  EXPECT_FALSE(c.box[6]);
  // 3 clears 2 and 4 but leaves 5 checked. The boxes are tried in the order 2, 3, 4, 5, so 1492 is
  // applied and not the restore.
  c.Check(3);
  EXPECT_FALSE(c.box[2]);
  ASSERT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), c, kWin98), TuneResult::kDone);
  EXPECT_EQ(Value(std::string(kNetTransKey) + "\\0000", "MaxMTU"), "1492");
  // Not Second Edition: the connection-sharing copy is left alone.
  EXPECT_EQ(Value(kIcSharingKey, "internetMTU"), "1500");
}

TEST_F(TuningTest, NothingChosenWritesNothing) {
  const std::string before = ReadFile(path_);
  // With 6 and 7 both checked and no connection box, the request contradicts itself and counts as
  // no choice, just like an empty one.
  InternetChoice both;
  both.Check(6);
  both.Check(7);
  for (const InternetChoice& c : {InternetChoice{}, both})
    EXPECT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), c, kWin98Se),
              TuneResult::kNothingDone);
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(TuningTest, BrowserConnectionsAreFourByteNumbersAndTheLineReadsThem) {
  InternetChoice more;
  more.Check(6);
  ASSERT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), more, kWin98Se), TuneResult::kDone);
  DWORD type = 0;
  EXPECT_EQ(Value(kInternetSettingsKey, "MaxConnectionsPer1_0Server", &type), "16");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Value(kInternetSettingsKey, "MaxConnectionsPerServer"), "8");
  EXPECT_EQ(ShowConnectionProfile(*reg_, kWin98Se).browser,
            "Additional browser connections are enabled.");
  HKEY k{};
  ASSERT_EQ(reg_->RegOpenKeyEx(HKEY_LOCAL_MACHINE, kInternetSettingsKey, 0, KEY_ALL_ACCESS, &k), 0);
  // 4 alone would count as additional connections, being at least 3, but the second value replaces
  // it when present, and 2 is below 3.
  reg_->SetDword(k, "MaxConnectionsPer1_0Server", 4);
  reg_->SetDword(k, "MaxConnectionsPerServer", 2);
  reg_->RegCloseKey(k);
  EXPECT_EQ(ShowConnectionProfile(*reg_, kWin98Se).browser,
            "Your browser is set to the Windows default.");
  InternetChoice restore;
  restore.Check(7);
  ASSERT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), restore, kWin98Se), TuneResult::kDone);
  EXPECT_EQ(Value(kInternetSettingsKey, "MaxConnectionsPerServer"), "");
}

TEST_F(TuningTest, ARegistryThatCannotBeReadIsNeverRewritten) {
  std::ofstream(path_) << "not a registry\n";
  // Opened again so that this object meets the damaged file and not the good one from SetUp.
  reg_ = std::make_unique<platform::Registry>(path_);
  InternetChoice c;
  c.Check(2);
  // GetNetTrans can only return a list, not an error, so the failure has to be reported by the
  // apply itself.
  EXPECT_EQ(ApplyInternetTuning(*reg_, GetNetTrans(*reg_), c, kWin98Se),
            TuneResult::kRegistryError);
  SystemTuning t;
  EXPECT_FALSE(ShowSystemTuning(*reg_, Ini(), kWin98Se, true, &t));
  EXPECT_EQ(ReadFile(path_), "not a registry\n");
}

TEST_F(TuningTest, SystemPageShowsTheTemplatesAndDesktopDefaults) {
  SystemTuning t;
  // The true lets this call make the Custom template with its description, which the next line
  // finds; OneApplyIsOneRegistrySave passes false and finds none.
  ASSERT_TRUE(ShowSystemTuning(*reg_, Ini(), kWin98Se, true, &t));
  EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", ""), "Custom settings");
  EXPECT_EQ(t.selected, kDesktop);
  EXPECT_EQ(t.names_text, "677");
  EXPECT_FALSE(t.numbers_editable);
  // A Desktop template without values still shows 677 and 32.
  HKEY k{};
  ASSERT_EQ(reg_->RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kTemplatesKey) + "\\Desktop", 0,
                               KEY_ALL_ACCESS, &k),
            0);
  reg_->RegDeleteValue(k, "NameCache");
  reg_->RegDeleteValue(k, "PathCache");
  reg_->RegCloseKey(k);
  // Selecting the profile again makes `t` read the template anew, now without its values.
  SelectCacheProfile(*reg_, kDesktop, &t);
  EXPECT_EQ(t.names_text + "/" + t.paths_text, "677/32");
  SelectCacheProfile(*reg_, kServer, &t);
  EXPECT_EQ(t.names_text + "/" + t.paths_text, "2729/64");
  // A template of another name in force becomes the fifth, editable item.
  SetString(kTemplatesKey, "", "Laptop");
  ASSERT_TRUE(ShowSystemTuning(*reg_, Ini(), kWin98Se, true, &t));
  ASSERT_EQ(t.profiles.size(), 5u);
  EXPECT_EQ(t.selected, kForeign);
  EXPECT_EQ(t.SelectedName(), "Laptop");
  EXPECT_TRUE(t.numbers_editable);
  // SetString gave only the name in force and no sizes, so the lowest ones, 337 and 16, are shown.
  EXPECT_EQ(t.names_text + "/" + t.paths_text, "337/16");
}

TEST_F(TuningTest, SystemApplyWritesValuesAndCorrectsSizesOutOfRange) {
  SystemTuning t;
  SystemIni ini = Ini();
  ASSERT_TRUE(ShowSystemTuning(*reg_, ini, kWin98Se, true, &t));
  SelectCacheProfile(*reg_, kCustom, &t);
  // 5000 is above the highest count of 2729, while 40 paths is in range, so the names alone cause
  // the refusal.
  t.names_text = "5000";
  t.paths_text = "40";
  t.unload_dlls = true;
  t.conservative_swap = true;
  EXPECT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kOutOfRange);
  EXPECT_EQ(t.names_text, "2729");
  // The correction is made in the text on the page; no size is stored and Desktop stays in force
  // until the next apply.
  EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", "NameCache"), "");
  EXPECT_EQ(Value(kTemplatesKey, ""), "Desktop");
  // The first two settings are written all the same.
  EXPECT_EQ(Value(kUnloadDllKey, ""), "1");
  EXPECT_NE(IniText().find("ConservativeSwapfileUsage=1"), std::string::npos);

  // Both are the lowest sizes let through, which shows that the limits belong to the range.
  t.names_text = "337";
  t.paths_text = "16";
  ASSERT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kDone);
  DWORD type = 0;
  EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", "NameCache", &type), "337");
  EXPECT_EQ(type, REG_BINARY);  // the form Windows keeps the templates in
  EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", "PathCache"), "16");
  EXPECT_EQ(Value(kTemplatesKey, ""), "Custom");

  // Clearing the box removes the entry; choosing Server writes no template values.
  t.conservative_swap = false;
  t.unload_dlls = false;
  SelectCacheProfile(*reg_, kServer, &t);
  ASSERT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kDone);
  EXPECT_EQ(IniText().find("ConservativeSwapfileUsage"), std::string::npos);
  // The two settings are switched off in different ways: this one is stored as 0, while the
  // SYSTEM.INI entry is deleted.
  EXPECT_EQ(Value(kUnloadDllKey, ""), "0");
  EXPECT_EQ(Value(kTemplatesKey, ""), "Server");
  EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Server", "NameCache"), "2729");
}

TEST_F(TuningTest, WindowsNinetyFiveCannotUseConservativeSwapAndASystemIniWithoutTheSectionGetsIt) {
  store_.files["C:\\WINDOWS\\SYSTEM.INI"] = "[boot]\r\nshell=Explorer.exe\r\n";
  SystemTuning t;
  SystemIni ini = Ini();
  ASSERT_TRUE(ShowSystemTuning(*reg_, ini, kWin98Se, true, &t));
  t.conservative_swap = true;
  ASSERT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kDone);
  // The missing section is added together with the entry.
  EXPECT_NE(IniText().find("[386Enh]\r\nConservativeSwapfileUsage=1"), std::string::npos);
  // The entry written above is still in SYSTEM.INI, yet on Windows 95 the box must show as clear
  // and disabled.
  ASSERT_TRUE(ShowSystemTuning(*reg_, ini, kWin95, true, &t));
  EXPECT_FALSE(t.conservative_swap_allowed);
  EXPECT_FALSE(t.conservative_swap);
  t.conservative_swap = true;  // the box is disabled; whatever it says, the entry goes
  // The apply is given no version, so it has to go by what ShowSystemTuning left in `t`.
  ASSERT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kDone);
  EXPECT_EQ(IniText().find("ConservativeSwapfileUsage"), std::string::npos);
}

TEST_F(TuningTest, ARegistryThatCannotBeSavedLeavesSystemIniAsItWas) {
  SystemTuning t;
  SystemIni ini = Ini();
  ASSERT_TRUE(ShowSystemTuning(*reg_, ini, kWin98Se, true, &t));
  const std::string reg_before = ReadFile(path_);
  const std::string ini_before = IniText();
  // Returning false fails that step of the save. Only the rename is failed, the step that would
  // put the new file in place of the old.
  reg_->SetSaveFaultHook([](platform::SaveStep s) { return s != platform::SaveStep::kRename; });
  t.conservative_swap = true;
  t.unload_dlls = true;
  EXPECT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kRegistryError);
  EXPECT_EQ(ReadFile(path_), reg_before);
  // Half an apply, with the SYSTEM.INI entry but not the registry values, would be a state nobody
  // chose.
  EXPECT_EQ(IniText(), ini_before);
  // And a SYSTEM.INI that cannot be written leaves the registry as it was.
  reg_->SetSaveFaultHook({});
  store_.fail_writes = true;
  EXPECT_EQ(ApplySystemTuning(*reg_, ini, &t), SystemApplyResult::kRegistryError);
  EXPECT_EQ(ReadFile(path_), reg_before);
}

// One apply is one save of the registry, the "Custom" template made with its description in
// it; a cut of that save leaves the registry and SYSTEM.INI both as they were.
TEST_F(TuningTest, OneApplyIsOneRegistrySave) {
  // The cut run comes first because it must leave everything unchanged, which gives the whole run
  // the same starting point.
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "whole");
    SystemTuning t;
    SystemIni ini = Ini();
    // False keeps this call from making the Custom template, so the apply has to make it within
    // its own save.
    ASSERT_TRUE(ShowSystemTuning(*reg_, ini, kWin98Se, false, &t));
    ASSERT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", ""), "");
    const std::string reg_before = ReadFile(path_);
    const std::string ini_before = IniText();
    int saves = 0;
    reg_->SetSaveFaultHook([&](platform::SaveStep s) {
      // Other steps pass uncounted; a save has one rename, so counting renames counts saves.
      if (s != platform::SaveStep::kRename) return true;
      ++saves;
      return !cut;
    });
    SelectCacheProfile(*reg_, kCustom, &t);
    t.names_text = "400";
    t.paths_text = "20";
    t.conservative_swap = true;
    t.unload_dlls = true;
    EXPECT_EQ(ApplySystemTuning(*reg_, ini, &t),
              cut ? SystemApplyResult::kRegistryError : SystemApplyResult::kDone);
    // The hook refers to `saves` and `cut`, which end with this turn of the loop, so it must not
    // stay installed.
    reg_->SetSaveFaultHook({});
    EXPECT_EQ(saves, 1);
    if (cut) {
      EXPECT_EQ(ReadFile(path_), reg_before);
      EXPECT_EQ(IniText(), ini_before);
      continue;
    }
    EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", ""), "Custom settings");
    EXPECT_EQ(Value(std::string(kTemplatesKey) + "\\Custom", "NameCache"), "400");
    EXPECT_EQ(Value(kTemplatesKey, ""), "Custom");
    EXPECT_NE(IniText().find("ConservativeSwapfileUsage=1"), std::string::npos);
  }
}

}  // namespace
}  // namespace sorbek::tuning
