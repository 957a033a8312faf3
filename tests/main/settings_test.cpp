/*
 * Checks how settings are read, given defaults, converted and stored, along with the excluded
 * list, the last optimize record and INI entries. LoadSettings reads and writes: it fills the
 * values in memory and, in a normal start, stores a default where an entry is missing or has the
 * wrong type, while a swapfile stage leaves the store as it is. Tests that care about stored types
 * and bytes use a registry file, and the others mostly use a memory backend. Several put entries
 * into the backend first and load afterwards, since values are taken over only at the load.
 */
#include "ui/main/settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/fatfs/file_system.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/ini/profile.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::ui {
namespace {

using namespace platform::win32;
using testkit::TempDir;

// A registry file of its own, read back through a second object as another process would.
struct RegistryFixture {
  // The order of these members matters: reg takes its path from dir and backend refers to reg.
  // Destruction runs the other way, so the folder goes last.
  TempDir dir;
  platform::Registry reg{dir.File("registry.reg")};
  RegistryBackend backend{reg};

  // Type and raw data of a value as stored in the file.
  bool Stored(const std::string& key, const std::string& name, DWORD* type,
              std::vector<uint8_t>* data) {
    platform::Registry fresh(dir.File("registry.reg"));
    HKEY k;
    // A missing key ends here with data untouched; a missing value gets as far as the empty assign
    // below.
    if (fresh.RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first query has no buffer and yields only type and size. The second fetches the bytes
    // into a buffer of that size and is skipped for an empty value.
    bool ok = fresh.RegQueryValueEx(k, name, type, nullptr, &size) == ERROR_SUCCESS;
    data->assign(size, 0);
    ok = ok && (size == 0 || fresh.RegQueryValueEx(k, name, type, data->data(), &size) == 0);
    fresh.RegCloseKey(k);
    return ok;
  }
  void PutDword(const std::string& name, uint32_t v) {
    ASSERT_TRUE(backend.SetDword(kSettingsKey, name, v));
  }
  void PutString(const std::string& key, const std::string& name, const std::string& v) {
    ASSERT_TRUE(backend.SetString(key, name, v));
  }
};

uint32_t Dword(const std::vector<uint8_t>& d) {
  // Puts the bytes together lowest first: {5, 0, 0, 0} gives 5. Data of another size gives 0xDEAD,
  // which no test here expects. The top byte is widened before its shift, as 24 places could
  // otherwise reach the sign bit of an int.
  return d.size() == 4 ? uint32_t(d[0]) | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24 : 0xDEAD;
}

TEST(Settings, FirstStartStoresEveryValueWithItsDefault) {
  RegistryFixture f;
  Settings s(f.backend);
  // Height and Width default to the given layout less 12 each: 4800 gives 4788 and 9000 gives
  // 8988.
  s.LoadSettings(LoadContext{4800, 9000});

  struct Want {
    const char* name;
    bool number;
    int32_t value;
  };
  const Want numbers[] = {
      {"Height", true, 4788},    {"Width", true, 8988},  {"BigMegs", true, 5},
      {"NoHugeDefrag", true, 0}, {"DefragLim", true, 0}, {"TB", true, 0},
      {"WindowType", true, 0},   {"Interval", true, -1}, {"Ignore", true, 1},
      {"BatchNow", true, 0},     {"BatchOff", true, 0},  {"IgSig", true, 1},
      {"BlockWrites", true, 0},  {"Restore", true, 0},   {"Flags0", true, 0},
      {"Flags1", true, 0},       {"VN", true, 0},
  };
  for (const Want& w : numbers) {
    SCOPED_TRACE(w.name);
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(f.Stored(kSettingsKey, w.name, &type, &data));
    EXPECT_EQ(type, REG_DWORD);
    // The signed cast lets Interval's stored 0xFFFFFFFF compare equal to -1.
    EXPECT_EQ(static_cast<int32_t>(Dword(data)), w.value);
  }
  for (const char* name :
       {"BatchDefrag", "AutoDefrag", "SSD", "Pattern", "Wallpaper", "Sound", "load", "run"}) {
    SCOPED_TRACE(name);
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(f.Stored(kSettingsKey, name, &type, &data));
    EXPECT_EQ(type, REG_SZ);
    // c_str() ends at the first zero, so the check holds whether or not the stored data includes a
    // terminator.
    EXPECT_EQ(std::string(data.begin(), data.end()).c_str(), std::string());
  }
  // Written only by other steps, and MapType is read once at start.
  for (const char* name : {"MapType", "Date", "TMP"}) {
    DWORD type = 0;
    std::vector<uint8_t> data;
    EXPECT_FALSE(f.Stored(kSettingsKey, name, &type, &data)) << name;
  }
  // The values in memory must agree with the defaults just stored, or the first start would behave
  // differently from the second.
  EXPECT_EQ(s.values.Interval, -1);
  EXPECT_TRUE(s.values.Ignore);
  EXPECT_TRUE(s.values.IgSig);
  EXPECT_EQ(s.values.BigMegs, 5);
  EXPECT_TRUE(s.ExcludedList.empty());
}

TEST(Settings, ReadingRulesByTargetType) {
  RegistryFixture f;
  f.PutDword("IgSig", 5);                                   // any non-zero is true
  f.PutString(kSettingsKey, "BigMegs", "12");               // a number stored as a string
  // The sum is 0x27FFF; its low 16 bits are 0x7FFF, or 32767.
  f.PutDword("Interval", 0x00017FFF + 0x10000);             // Integer keeps the low 16 bits
  f.PutDword("DefragLim", 0xFFFFFFFE);                      // Long keeps all 32
  ASSERT_TRUE(f.backend.SetDword(kSettingsKey, "SSD", 7));  // a number where text is expected
  Settings s(f.backend);
  s.LoadSettings(LoadContext{});
  EXPECT_TRUE(s.values.IgSig);
  // The string "12" is not converted: a value of the wrong type counts as missing and gives the
  // default, 5.
  EXPECT_EQ(s.values.BigMegs, 5);
  EXPECT_EQ(s.values.Interval, 0x7FFF);
  // All 32 bits are kept and read as signed, so 0xFFFFFFFE becomes -2.
  EXPECT_EQ(s.values.DefragLim, -2);
  EXPECT_EQ(s.values.SSD, "");

  DWORD type = 0;
  std::vector<uint8_t> data;
  // Loading also repairs the store: the entry of the wrong type is replaced by the default in the
  // right type.
  ASSERT_TRUE(f.Stored(kSettingsKey, "BigMegs", &type, &data));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Dword(data), 5u);
  ASSERT_TRUE(f.Stored(kSettingsKey, "SSD", &type, &data));
  EXPECT_EQ(type, REG_SZ);
  // Read as 5, unchanged until stored: then written back as 1.
  ASSERT_TRUE(f.Stored(kSettingsKey, "IgSig", &type, &data));
  EXPECT_EQ(Dword(data), 5u);
  bool flag = false;
  // Stores the box as 0 or 1 and sets the caller's flag along with it.
  s.SaveCheckBox("IgSig", true, flag);
  EXPECT_TRUE(flag);
  ASSERT_TRUE(f.Stored(kSettingsKey, "IgSig", &type, &data));
  EXPECT_EQ(Dword(data), 1u);
  // An Integer is stored sign-extended.
  ASSERT_TRUE(s.SetSetting("Interval", int16_t(-1)));
  ASSERT_TRUE(f.Stored(kSettingsKey, "Interval", &type, &data));
  // Zero extension would have stored 0x0000FFFF here.
  EXPECT_EQ(Dword(data), 0xFFFFFFFFu);
}

TEST(Settings, SwapfileStageReadsOnlyItsValuesAndStoresNoOverrides) {
  MemoryBackend backend;
  // Each stored value differs from its default, so the checks can tell a value that was read from
  // one that was not.
  backend.SetDword(kSettingsKey, "Interval", 7);
  backend.SetDword(kSettingsKey, "Ignore", 0);
  backend.SetDword(kSettingsKey, "IgSig", 0);
  backend.SetDword(kSettingsKey, "BlockWrites", 1);
  backend.SetDword(kSettingsKey, "TB", 1);
  Settings s(backend);
  s.LoadSettings(LoadContext{0, 0, /*SwapStage=*/2});
  // Interval, Ignore and IgSig get fixed values in this stage, whatever the store holds.
  EXPECT_EQ(s.values.Interval, -1);
  EXPECT_TRUE(s.values.Ignore);
  EXPECT_TRUE(s.values.IgSig);
  EXPECT_TRUE(s.values.BlockWrites);
  EXPECT_FALSE(s.values.TB);  // only stage 4 reads it
  uint32_t v = 0;
  // The user's own 7 and 0 must survive, because the next normal start reads them again.
  ASSERT_TRUE(backend.QueryDword(kSettingsKey, "Interval", &v));
  EXPECT_EQ(v, 7u);
  ASSERT_TRUE(backend.QueryDword(kSettingsKey, "IgSig", &v));
  EXPECT_EQ(v, 0u);
  // A missing value is not given a stored default in a swapfile stage.
  EXPECT_FALSE(backend.QueryDword(kSettingsKey, "WindowType", &v));

  Settings stage4(backend);
  // The store still holds 1 for both TB and BlockWrites, so the difference below comes from the
  // stage and the drive job alone.
  stage4.LoadSettings(LoadContext{0, 0, 4, /*unattended_drive_job=*/true});
  EXPECT_TRUE(stage4.values.TB);
  EXPECT_FALSE(stage4.values.BlockWrites);  // not read for a job with a drive argument
}

TEST(Settings, ExcludedListReadsUntilTheFirstUnreadableEntry) {
  RegistryFixture f;
  f.PutString(kExcludedKey, "0", "C:\\WINDOWS\\WIN386.SWP");
  // 3 + 256 characters: the longest path that still fits a buffer of 260 with its terminator.
  f.PutString(kExcludedKey, "1", std::string("C:\\") + std::string(256, 'A'));  // 259 chars
  f.PutString(kExcludedKey, "2", "c:\\data\\");
  f.PutString(kExcludedKey, "1000", "C:\\NEVER");  // a name of four digits ends the list
  f.PutString(kExcludedKey, "3", "C:\\AFTER");
  Settings s(f.backend);
  s.LoadExcludedList(false);
  // Entries are taken in the order they were stored, not looked up by number. "3" comes after
  // "1000" and is lost with it.
  ASSERT_EQ(s.ExcludedList.size(), 3u);
  EXPECT_EQ(s.ExcludedList[2], "c:\\data\\");
  s.LoadExcludedList(true);  // without a file system: upper case, no trailing "\"
  // Still three: a load replaces the list in memory and does not add to it.
  ASSERT_EQ(s.ExcludedList.size(), 3u);
  EXPECT_EQ(s.ExcludedList[2], "C:\\DATA");

  // Data of 260 characters or more does not fit the buffer and ends the list too.
  RegistryFixture g;
  g.PutString(kExcludedKey, "0", "C:\\A");
  // 3 + 257 makes 260 characters, one too many. The valid entry "2" after it must not be read.
  g.PutString(kExcludedKey, "1", std::string("C:\\") + std::string(257, 'B'));
  g.PutString(kExcludedKey, "2", "C:\\C");
  Settings t(g.backend);
  t.LoadExcludedList(false);
  EXPECT_EQ(t.ExcludedList, std::vector<std::string>{"C:\\A"});

  // Storing a list replaces every old entry.
  s.StoreExcludedList({"C:\\ONE", "C:\\TWO"});
  EXPECT_EQ(s.ExcludedList, (std::vector<std::string>{"C:\\ONE", "C:\\TWO"}));
}

TEST(Settings, ExcludedFolderLoadsAsItsShortUpperForm) {
  TempDir dir;
  const std::string image = dir.File("c.img");
  testkit::MakeFat(image, 16, 32768);
  testkit::Mmd(image, "::/Program Files");
  testkit::Mmd(image, "::/Program Files/Long Folder Name");
  std::string error;
  auto machine = platform::Machine::ForImage(image, 0, &error);
  ASSERT_TRUE(machine) << error;
  platform::FileSystem fs(*machine);

  MemoryBackend backend;
  backend.SetString(kExcludedKey, "0", "c:\\program files\\long folder name\\");
  Settings s(backend);
  s.SetFileSystem(&fs);
  s.LoadExcludedList(true);
  // With a file system set, each long component is replaced by its short name on the drive;
  // without one, only the case and the trailing backslash change.
  EXPECT_EQ(s.ExcludedList, std::vector<std::string>{"C:\\PROGRA~1\\LONGFO~1"});
  // Too short to be a path, so the result is empty.
  EXPECT_EQ(s.ShortUpperPath("C"), "");
  // The length 21 is 16 characters of path, the zero and "junk". It is passed explicitly because a
  // plain literal would stop at the zero, and the path must end there.
  EXPECT_EQ(s.ShortUpperPath(std::string("C:\\PROGRAM FILES\0junk", 21)), "C:\\PROGRA~1");
}

TEST(Settings, NumberBoxIsLimitedAndWrittenBack) {
  MemoryBackend backend;
  Settings s(backend);
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {{"1500", 999}, {"-3", 0}, {"42", 42}, {" 7", 7}, {"", 0}};
  // The range is 0 to 999, so 1500 becomes 999 and -3 becomes 0. A leading blank is skipped and an
  // empty box counts as 0. The box text is rewritten to show the number that was stored.
  for (const Case& c : cases) {
    std::string box = c.text;
    EXPECT_EQ(s.SaveNumberBox("DefragLim", box), c.want) << c.text;
    EXPECT_EQ(box, std::to_string(c.want));
    // Starts outside the allowed range, so a value that was never filled in cannot pass for a
    // stored one.
    uint32_t v = 1234;
    ASSERT_TRUE(backend.QueryDword(kSettingsKey, "DefragLim", &v));
    EXPECT_EQ(static_cast<int32_t>(v), c.want);
  }
}

TEST(Settings, WindowSizeIsStoredOnlyWhenKnownAndAttended) {
  MemoryBackend backend;
  Settings s(backend);
  uint32_t v = 0;
  // The first argument marks an unattended run, which stores neither dimension.
  s.SaveWindowSize(true, 100, 200);
  EXPECT_FALSE(backend.QueryDword(kSettingsKey, "Height", &v));
  // Height 0 means unknown and is skipped by itself; the known width is still stored.
  s.SaveWindowSize(false, 0, 200);
  EXPECT_FALSE(backend.QueryDword(kSettingsKey, "Height", &v));
  ASSERT_TRUE(backend.QueryDword(kSettingsKey, "Width", &v));
  EXPECT_EQ(v, 200u);
}

TEST(Settings, LastOptimizeRecord) {
  RegistryFixture f;
  Settings s(f.backend);
  EXPECT_EQ(s.ReadLastOptimize("C:"), "");
  s.SetTimeSource([] { return SystemTime{2024, 3, 2, 5, 14, 30, 9, 0}; });
  // "C:\\" here and "C:" when reading lead to the same value name, "C".
  ASSERT_TRUE(s.WriteLastOptimize("C:\\"));
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(f.Stored(kLastOptimizeKey, "C", &type, &data));
  EXPECT_EQ(type, REG_BINARY);
  // Eight 16-bit fields, low byte first: 0xE8, 7 is 0x07E8, or 2024. The third field is the
  // weekday, so the 5 after it is the day of the month.
  EXPECT_EQ(data, (std::vector<uint8_t>{0xE8, 7, 3, 0, 2, 0, 5, 0, 14, 0, 30, 0, 9, 0, 0, 0}));
  EXPECT_EQ(s.ReadLastOptimize("C:"), "March 05 2024");
  EXPECT_EQ(s.ReadLastOptimize("D:"), "");
  // A record of the wrong length is no record.
  ASSERT_TRUE(f.backend.SetBinary(kLastOptimizeKey, "D", {1, 2, 3}));
  EXPECT_EQ(s.ReadLastOptimize("D:"), "");
}

TEST(Settings, IniEntriesFromADrive) {
  TempDir dir;
  const std::string image = dir.File("c.img");
  testkit::MakeFat(image, 16, 32768);
  testkit::Mmd(image, "::/WINDOWS");
  testkit::PutFile(image, "::/WINDOWS/SYSTEM.INI",
                   "; comment\r\n[boot]\r\nshell=Explorer.exe\r\n[386Enh]\r\n PagingFile = "
                   "C:\\WIN386.SWP \r\nLong=" +
                       std::string(300, 'x') + "\r\n");
  std::string error;
  auto machine = platform::Machine::ForImage(image, 0, &error);
  ASSERT_TRUE(machine) << error;
  platform::FileSystem fs(*machine);
  platform::FatFsIniStore store(fs);
  platform::ProfileStrings profiles(store, "C:\\WINDOWS");
  // Section and key match in any case, and the blanks around key and value are dropped.
  EXPECT_EQ(ReadIniString(profiles, "SYSTEM.INI", "386enh", "pagingfile"), "C:\\WIN386.SWP");
  // A full path finds the same file as a bare name, which is looked up in the Windows folder given
  // to profiles.
  EXPECT_EQ(ReadIniString(profiles, "C:\\WINDOWS\\SYSTEM.INI", "boot", "shell"), "Explorer.exe");
  // The key exists, but under [386Enh]; the search must not run on into another section.
  EXPECT_EQ(ReadIniString(profiles, "SYSTEM.INI", "boot", "PagingFile"), "");
  EXPECT_EQ(ReadIniString(profiles, "MISSING.INI", "boot", "shell"), "");
  // The 300 characters are cut to 255 without an error.
  EXPECT_EQ(ReadIniString(profiles, "SYSTEM.INI", "386Enh", "Long").size(), 255u);
}

// The command line lays out no window: it leaves the window size alone, so that the
// desktop program's first start stores the defaults of its own layout, the same each time.
TEST(Settings, WindowSizeDefaultsComeOnlyFromALaidOutWindow) {
  MemoryBackend backend;
  Settings cli(backend);
  cli.LoadSettings(LoadContext{});
  uint32_t v = 0;
  EXPECT_FALSE(backend.QueryDword(kSettingsKey, "Height", &v));
  EXPECT_FALSE(backend.QueryDword(kSettingsKey, "Width", &v));
  EXPECT_EQ(cli.values.Height, 0);
  EXPECT_EQ(cli.values.Width, 0);

  Settings window(backend);
  // The earlier load stored no size, so this one still counts as the first: 195 - 12 = 183 and 640
  // - 12 = 628.
  window.LoadSettings(LoadContext{195, 640});
  ASSERT_TRUE(backend.QueryDword(kSettingsKey, "Height", &v));
  EXPECT_EQ(v, 183u);
  ASSERT_TRUE(backend.QueryDword(kSettingsKey, "Width", &v));
  EXPECT_EQ(v, 628u);

  Settings again(backend);
  // Zero dimensions only prevent storing a default; a size already stored is still read.
  again.LoadSettings(LoadContext{});
  EXPECT_EQ(again.values.Height, 183);
  EXPECT_EQ(again.values.Width, 628);
}

}  // namespace
}  // namespace sorbek::ui
