/*
 * Checks the reading and writing rules of ProfileStrings against INI files held in a map, so no
 * drive image is needed. The tests fill a MemoryStore, make calls through ProfileStrings, and
 * compare the returned text or the bytes left in the map. The store can be told to fail its reads,
 * and it counts its writes, which shows whether a call that should change nothing really left the
 * file alone.
 */
#include "platform/ini/profile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>

namespace sorbek::platform {
namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, so a char above 0x7F has to pass through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// INI files kept in memory; paths match without regard to case, as on a FAT drive.
class MemoryStore : public IniFileStore {
 public:
  // A failed read and a missing file are different results with different error codes, and the
  // forced failure is tested first, so it hides files that exist. The caller's bytes are set only
  // on kOk.
  ReadResult Read(const std::string& name, std::string* bytes) override {
    const std::string path = Upper(name);
    if (fail_reads) {
      error = 21;
      return ReadResult::kFailed;
    }
    auto it = files.find(path);
    if (it == files.end()) {
      error = 2;
      return ReadResult::kMissing;
    }
    *bytes = it->second;
    return ReadResult::kOk;
  }
  bool Write(const std::string& path, const std::string& bytes) override {
    ++writes;
    files[Upper(path)] = bytes;
    return true;
  }
  uint32_t LastError() const override { return error; }

  // Keys must be upper case: Read and Write convert the path before the lookup, so a test that
  // fills the map directly with a lower-case path would never find its file.
  std::map<std::string, std::string> files;
  bool fail_reads = false;
  int writes = 0;
  uint32_t error = 0;
};

const char* const kWinIni = "C:\\WINDOWS\\WIN.INI";

TEST(ProfileStrings, ReadsByTheWindowsRules) {
  MemoryStore store;
  store.files[kWinIni] =
      "; WIN.INI\r\n"
      "[windows]\r\n"
      "load=\r\n"
      "run = C:\\TOOLS\\A.EXE  \r\n"
      "NullPort=None\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "no equals sign here\r\n"
      "run=second one is ignored\r\n"
      "\r\n"
      "[ Desktop ]\n"  // a LF-only line and blanks around the name
      "Wallpaper=(None)\n"
      "TileWallpaper=1\n"
      "[windows]\r\n"
      "Late=not seen\r\n"
      "\x1a";
  ProfileStrings p(store, "C:\\WINDOWS");
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* want;
  } cases[] = {
      {"windows", "load", "d", ""},
      {"WINDOWS", "RUN", "d", "C:\\TOOLS\\A.EXE"},
      {"windows", "Quoted", "d", "  spaced  "},
      {"windows", "single", "d", "x"},
      {"windows", "Half", "d", "\"open"},
      {"windows", "no equals sign here", "d", "d"},
      {"windows", "Late", "d", "d"},
      {"desktop", "wallpaper", "d", "(None)"},
      {"Desktop", "Missing", "default  ", "default"},
      {"Desktop", "Missing", nullptr, ""},
      {"nosuch", "run", "dflt", "dflt"},
  };
  for (const Case& c : cases) {
    char buf[256];
    // The string is built from the returned count, so each case also checks that the count leaves
    // out the terminator.
    uint32_t n = p.GetPrivateProfileString(c.section, c.key, c.def, buf, sizeof buf, "win.ini");
    EXPECT_EQ(std::string(buf, n), c.want) << c.section << "/" << c.key;
  }
  EXPECT_EQ(p.GetPrivateProfileInt("desktop", "TileWallpaper", 7, kWinIni), 1u);
  // "(None)" is not a number, so the default 7 is returned.
  EXPECT_EQ(p.GetPrivateProfileInt("desktop", "Wallpaper", 7, kWinIni), 7u);
  // Both [windows] sections are listed, although a value is looked up in the first one only, and
  // the blanks inside "[ Desktop ]" are dropped.
  EXPECT_EQ(p.GetSectionNames(kWinIni),
            (std::vector<std::string>{"windows", "Desktop", "windows"}));
  // The repeated run is listed twice, the line without an equals sign is left out, and Late is
  // missing because it stands in the second [windows].
  EXPECT_EQ(
      p.GetKeys("windows", kWinIni),
      (std::vector<std::string>{"load", "run", "NullPort", "Quoted", "Single", "Half", "run"}));
  // A missing file reads as empty.
  char buf[16];
  EXPECT_EQ(p.GetPrivateProfileString("a", "b", "none", buf, sizeof buf, "C:\\NO.INI"), 4u);
  EXPECT_STREQ(buf, "none");
  // A null key asks for the list of keys, and the default does not stand in for an empty list.
  EXPECT_EQ(p.GetPrivateProfileString("a", nullptr, "none", buf, sizeof buf, "C:\\NO.INI"), 0u);
}

TEST(ProfileStrings, CutsValuesAndListsToTheBuffer) {
  MemoryStore store;
  store.files["C:\\A.INI"] = "[s]\r\nalpha=123456789\r\nbeta=1\r\n[t]\r\n";
  ProfileStrings p(store, "C:\\WINDOWS");
  char buf[32];
  // The filler makes a terminator that was not written show up in the comparisons.
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(p.GetPrivateProfileString("s", "alpha", "", buf, 5, "C:\\A.INI"), 4u);
  EXPECT_STREQ(buf, "1234");
  // Keys: "alpha\0beta\0\0" (12 characters) fits in 12.
  EXPECT_EQ(p.GetPrivateProfileString("s", nullptr, "", buf, 12, "C:\\A.INI"), 11u);
  EXPECT_EQ(std::string(buf, 12), std::string("alpha\0beta\0\0", 12));
  // A list that is cut ends in two nulls: 8 - 2 = 6 characters are kept, "alpha" and its null. The
  // "be" left in the buffer by the call before must be overwritten.
  EXPECT_EQ(p.GetPrivateProfileString("s", nullptr, "", buf, 8, "C:\\A.INI"), 6u);
  EXPECT_EQ(std::string(buf, 8), std::string("alpha\0\0\0", 8));
  EXPECT_EQ(p.GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, "C:\\A.INI"), 4u);
  EXPECT_EQ(std::string(buf, 5), std::string("s\0t\0\0", 5));
}

TEST(ProfileStrings, WritesKeepEverythingElseInPlace) {
  MemoryStore store;
  const std::string file = "C:\\WINDOWS\\SYSTEM.INI";
  store.files[file] =
      "[boot]\n"
      "shell=Explorer.exe\n"
      "; keep this comment\n"
      "odd line without equals\n"
      "\n"
      "[386Enh]\n"
      "PagingDrive = C:\n"
      "MinPagingFileSize=1024\n"
      "\n"
      "[Old]\n"
      "; goes with its section\n"
      "x=1\n";
  ProfileStrings p(store, "C:\\WINDOWS");
  // Section and key match without regard to case, and the file's own spelling stays: the line
  // becomes PagingDrive=D:, without the blanks around the equals sign.
  EXPECT_TRUE(p.WritePrivateProfileString("386ENH", "pagingdrive", "D:", "system.ini"));
  // An empty value is stored as "network.drv=", while a null one deletes the key. The new line
  // goes after the section's last text line, ahead of the blank line.
  EXPECT_TRUE(p.WritePrivateProfileString("boot", "network.drv", "", file));
  EXPECT_TRUE(p.WritePrivateProfileString("386Enh", "MinPagingFileSize", nullptr, file));
  EXPECT_TRUE(p.WritePrivateProfileString("Old", nullptr, nullptr, file));
  EXPECT_TRUE(p.WritePrivateProfileString("New Section", "Key", "Value", file));
  // The LF-only lines come back with CR LF throughout, including those no call touched.
  EXPECT_EQ(store.files[file],
            "[boot]\r\n"
            "shell=Explorer.exe\r\n"
            "; keep this comment\r\n"
            "odd line without equals\r\n"
            "network.drv=\r\n"
            "\r\n"
            "[386Enh]\r\n"
            "PagingDrive=D:\r\n"
            "\r\n"
            "[New Section]\r\n"
            "Key=Value\r\n");
  // Deleting what is not there changes nothing and makes no file.
  const int writes = store.writes;
  EXPECT_TRUE(p.WritePrivateProfileString("nosuch", "k", nullptr, file));
  EXPECT_TRUE(p.WritePrivateProfileString("nosuch", nullptr, nullptr, "C:\\NEW.INI"));
  // Setting a key to the value it already has succeeds without a write.
  EXPECT_TRUE(p.WritePrivateProfileString("boot", "shell", "Explorer.exe", file));
  EXPECT_EQ(store.writes, writes);
  EXPECT_FALSE(store.files.count("C:\\NEW.INI"));
  // A write to a missing file creates it.
  EXPECT_TRUE(
      p.WritePrivateProfileString("rename", "NUL", "C:\\X.TMP", "C:\\WINDOWS\\WININIT.INI"));
  EXPECT_EQ(store.files["C:\\WINDOWS\\WININIT.INI"], "[rename]\r\nNUL=C:\\X.TMP\r\n");
}

TEST(ProfileStrings, RefusesWritesThatWouldBreakTheFile) {
  MemoryStore store;
  const std::string file = "C:\\WINDOWS\\WIN.INI";
  store.files[file] = "[windows]\r\nrun=\r\n";
  const std::string before = store.files[file];
  ProfileStrings p(store, "C:\\WINDOWS");
  // Written as they are, these would read back as something else: the first value would add a
  // [boot] section, and "a=b" would become key a. The last case shows that deletes are checked as
  // well.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"windows", "run", "x\r\n[boot]\r\nshell=evil.exe"},
      {"windows", "a=b", "1"},
      {"win]dows", "run", "1"},
      {"windows", "", "1"},
      {"windows", "[boot]", "1"},
      {"windows", "; note", "1"},
      {"two\nlines", nullptr, nullptr},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(p.WritePrivateProfileString(c.section, c.key, c.value, file)) << c.key;
    EXPECT_EQ(p.LastError(), 87u);
  }
  EXPECT_EQ(store.files[file], before);
  // A file that cannot be read is not replaced by one holding only the new entry.
  store.fail_reads = true;
  EXPECT_FALSE(p.WritePrivateProfileString("windows", "run", "x", file));
  // The code comes from the store's failed read, not from the refusals above.
  EXPECT_EQ(p.LastError(), 21u);
  EXPECT_EQ(store.files[file], before);
}

}  // namespace
}  // namespace sorbek::platform
