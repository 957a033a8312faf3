/*
 * Tests the Registry class both through its Win32-style calls and through the REGEDIT4 text it
 * keeps on disk. Data takes two routes: values set through one object are read back by a second
 * one on the same file, and text planted with WriteFile is opened to see what the reader accepts
 * or refuses. Where a file must be refused, the test also compares its bytes afterwards, since a
 * failed read must never lead to a save over it. AllValues collects a key's contents for whole-key
 * comparisons, and FakeDynData stands behind the dynamic-data root, which has no answers until a
 * source is set.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using namespace win32;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// Copies exactly the length of the view. A view built with an explicit length keeps embedded and
// final NULs, while a plain literal such as "abc" gives three bytes and no terminator.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Type and bytes are kept uninterpreted, so odd values such as a three-byte REG_DWORD can be
// compared exactly as stored.
struct Stored {
  DWORD type;
  std::vector<uint8_t> data;
};

// Walks the indexes from 0 until ERROR_NO_MORE_ITEMS and asks twice for each value: first without
// a data buffer to learn the size, then with a buffer of that size.
std::map<std::string, Stored> AllValues(Registry& reg, HKEY key) {
  std::map<std::string, Stored> out;
  for (DWORD i = 0;; ++i) {
    char name[300];
    DWORD name_size = sizeof name, type = 0, size = 0;
    LONG r = reg.RegEnumValue(key, i, name, &name_size, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(r, ERROR_SUCCESS);
    std::vector<uint8_t> data(size);
    // The first call replaced the capacity with the length of the name, so it has to be set again.
    // After the second call it holds the length without the terminator, which is what the map key
    // is built from.
    name_size = sizeof name;
    EXPECT_EQ(reg.RegEnumValue(key, i, name, &name_size, &type, data.data(), &size), ERROR_SUCCESS);
    out[std::string(name, name_size)] = Stored{type, data};
  }
  return out;
}

TEST(Registry, EveryValueTypeSurvivesTheFile) {
  TempDir dir;
  const std::string file = dir.File("registry.reg");
  std::vector<uint8_t> big(200);
  // The cast wraps at 256: index 36 gives 252 and index 37 gives 3.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // The explicit lengths count the terminator: "default" is 7 characters and is stored as 8 bytes.
  // DWORD data is little-endian, so EF BE AD DE must appear in the file as deadbeef. NoNul,
  // ShortDword and None are shapes that a plain string or dword line could not carry back
  // unchanged.
  const std::map<std::string, Stored> want = {
      {"", {REG_SZ, Bytes(std::string_view("default\0", 8))}},
      {"Path", {REG_SZ, Bytes(std::string_view("C:\\WINDOWS\\\"quoted\"\\\0", 21))}},
      {"Back\\slash \"name\"", {REG_DWORD, {1, 0, 0, 0}}},
      {"Dword", {REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}}},
      {"Big", {REG_BINARY, big}},
      {"Empty", {REG_BINARY, {}}},
      {"Expand", {REG_EXPAND_SZ, Bytes(std::string_view("%windir%\0", 9))}},
      {"Multi", {REG_MULTI_SZ, Bytes(std::string_view("a\0b\0\0", 5))}},
      {"Lines", {REG_SZ, Bytes(std::string_view("one\r\ntwo\0", 9))}},
      {"NoNul", {REG_SZ, Bytes("abc")}},
      {"ShortDword", {REG_DWORD, {1, 2, 3}}},
      {"None", {REG_NONE, {}}},
      {"Ansi", {REG_SZ, Bytes(std::string_view("caf\xe9\0", 5))}},
  };
  {
    // This object lives only inside the block, so everything checked below comes from the file.
    Registry reg(file);
    HKEY k;
    ASSERT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quillmark\\Sorbek6\\Settings", 0,
                                 KEY_ALL_ACCESS, &k, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, v] : want)
      ASSERT_EQ(reg.RegSetValueEx(k, name, v.type, v.data.data(), DWORD(v.data.size())),
                ERROR_SUCCESS)
          << name;
    EXPECT_EQ(reg.RegCloseKey(k), ERROR_SUCCESS);
  }
  const std::string text = ReadFile(file);
  // rfind with position 0 can match only at the start, which makes this a "starts with" check.
  EXPECT_EQ(text.rfind("REGEDIT4\r\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Quillmark\\Sorbek6\\Settings]\r\n"),
            std::string::npos);
  // The value with the empty name is written as @, without quotes.
  EXPECT_NE(text.find("@=\"default\"\r\n"), std::string::npos);
  // Each backslash and each quote in the data gets a backslash in front, which is why the text
  // ends in an escaped quote, an escaped backslash and the closing quote.
  EXPECT_NE(text.find("\"Path\"=\"C:\\\\WINDOWS\\\\\\\"quoted\\\"\\\\\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Back\\\\slash \\\"name\\\"\"=dword:00000001\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Dword\"=dword:deadbeef\r\n"), std::string::npos);
  EXPECT_NE(text.find("\"Big\"=hex:00,07,0e,"), std::string::npos);
  EXPECT_NE(text.find(",\\\r\n  "), std::string::npos);          // the long list continues
  EXPECT_NE(text.find("\"Lines\"=hex(1):"), std::string::npos);  // a line break stays data
  // Steps from one CRLF to the next; e - p is the line length without the line break, and 80 is
  // the limit even for the continued hex list.
  for (size_t p = 0, e; (e = text.find("\r\n", p)) != std::string::npos; p = e + 2)
    EXPECT_LE(e - p, 80u) << text.substr(p, e - p);

  Registry again(file);
  HKEY k;
  // The path is spelled in other cases than when it was created, so this also checks matching on
  // keys read from a file.
  ASSERT_EQ(again.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\QUILLMARK\\sorbek6\\settings", 0,
                               KEY_READ, &k),
            ERROR_SUCCESS);
  auto got = AllValues(again, k);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, v] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    EXPECT_EQ(got[name].type, v.type) << name;
    EXPECT_EQ(got[name].data, v.data) << name;
  }
  // Saving what was read gives the same text again.
  ASSERT_EQ(again.SetDword(HKEY_CURRENT_USER, "X", 1), ERROR_SUCCESS);
  // Setting and deleting X changes the file twice. The comparison below therefore also shows that
  // a root left without values adds nothing to the text.
  ASSERT_EQ(again.RegDeleteValue(HKEY_CURRENT_USER, "X"), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(file), text);
}

TEST(Registry, ReadsRegeditTextWrittenByHand) {
  TempDir dir;
  const std::string file = dir.File("registry.reg");
  // Differs from what a save writes: bare LF line ends, a comment, spaces after a closing bracket,
  // spaces inside a continued hex list, and a dword with a single digit.
  WriteFile(file,
            "REGEDIT4\n\n"
            "; a comment\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Setup]\n"
            "\"BootDir\"=\"C:\\\\\"\n"
            "\"Blob\"=hex:01,02,\\\n"
            "    03, 04\n"
            "\"Count\"=dword:A\n"
            "[HKEY_CLASSES_ROOT\\.txt]\n"
            "@=\"txtfile\"\n"
            "[HKEY_CURRENT_USER\\Environment]   \n"
            "\"Odd\\q\"=\"x\\y\"\n");
  Registry reg(file);
  HKEY setup;
  // A single backslash at the end of the path is accepted here; a leading or doubled one is
  // refused in AnswersWithWin32Codes.
  ASSERT_EQ(
      reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\",
                       0, KEY_READ, &setup),
      ERROR_SUCCESS);
  std::string s;
  EXPECT_EQ(reg.QueryString(setup, "bootdir", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "C:\\");
  // size goes in as the capacity of blob, 8, and comes back as the number of bytes stored, 4.
  DWORD type, size = 8;
  uint8_t blob[8];
  EXPECT_EQ(reg.RegQueryValueEx(setup, "Blob", &type, blob, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), (std::vector<uint8_t>{1, 2, 3, 4}));
  DWORD n = 0;
  EXPECT_EQ(reg.QueryDword(setup, "COUNT", &n), ERROR_SUCCESS);
  // Dword digits are hexadecimal even without leading zeros, so A reads as 10.
  EXPECT_EQ(n, 10u);
  HKEY txt;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_CLASSES_ROOT, ".TXT", 0, KEY_READ, &txt), ERROR_SUCCESS);
  // An empty name asks for the key's default value, the @ line.
  EXPECT_EQ(reg.QueryString(txt, "", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "txtfile");
  // A backslash before anything but \ or " is kept as it stands.
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, "environment", 0, KEY_READ, &txt), ERROR_SUCCESS);
  EXPECT_EQ(reg.QueryString(txt, "Odd\\q", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, "x\\y");
}

TEST(Registry, NamesMatchWithoutCaseAndKeepTheirCase) {
  TempDir dir;
  Registry reg(dir.File("registry.reg"));
  HKEY k;
  DWORD disp = 0;
  ASSERT_EQ(
      reg.RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Quillmark", 0, KEY_ALL_ACCESS, &k, &disp),
      ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  // The path in capitals must find the existing key rather than create a sibling; the EnumKey
  // calls at the end confirm that there is just one.
  ASSERT_EQ(
      reg.RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\QUILLMARK", 0, KEY_ALL_ACCESS, &k, &disp),
      ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(reg.SetDword(k, "Height", 1), ERROR_SUCCESS);
  // The second write replaces the data but not the spelling: one value remains, named "Height" and
  // holding 2.
  ASSERT_EQ(reg.SetDword(k, "HEIGHT", 2), ERROR_SUCCESS);
  auto values = AllValues(reg, k);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.begin()->first, "Height");
  EXPECT_EQ(values.begin()->second.data[0], 2);
  std::string name;
  EXPECT_EQ(reg.EnumKey(HKEY_CURRENT_USER, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Software");
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_CURRENT_USER, "software", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(reg.EnumKey(k, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Quillmark");
  EXPECT_EQ(reg.EnumKey(k, 1, &name), ERROR_NO_MORE_ITEMS);
}

// Serves a single key with a single value. ValueNames stays empty although QueryValue answers, so
// the value can be asked for by name but is not listed.
class FakeDynData : public DynDataSource {
 public:
  bool HasKey(const std::string& path) override { return path == "PerfStats\\StatData"; }
  bool QueryValue(const std::string& path, const std::string& name, DWORD* type,
                  std::vector<uint8_t>* data) override {
    // On a miss, type and data are left as they were.
    if (path != "PerfStats\\StatData" || name != "KERNEL\\CPUUsage") return false;
    *type = REG_BINARY;
    *data = {42, 0, 0, 0};
    return true;
  }
  // The empty path stands for the root itself, which is how EnumKey on HKEY_DYN_DATA gets its
  // first name.
  std::vector<std::string> SubKeys(const std::string& path) override {
    return path.empty() ? std::vector<std::string>{"PerfStats"} : std::vector<std::string>{};
  }
  std::vector<std::string> ValueNames(const std::string&) override { return {}; }
};

TEST(Registry, AnswersWithWin32Codes) {
  TempDir dir;
  Registry reg(dir.File("registry.reg"));
  HKEY k, ro, gone;
  ASSERT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A\\B\\C", 0, KEY_ALL_ACCESS, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(k, "Name", "Sorbek"), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetString(k, "1000", "x"), ERROR_SUCCESS);

  // Sizes: asking with no buffer, a small buffer, and an exact one.
  DWORD type = 0, size = 0;
  // Without a buffer the call still succeeds and reports the size: six letters and the terminator
  // make 7.
  EXPECT_EQ(reg.RegQueryValueEx(k, "Name", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 7u);
  uint8_t buf[7];
  size = 3;
  // The short buffer fails but size is set to the 7 bytes needed, so the next call can pass it on
  // unchanged.
  EXPECT_EQ(reg.RegQueryValueEx(k, "Name", &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(reg.RegQueryValueEx(k, "Name", &type, buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "Sorbek");
  EXPECT_EQ(reg.RegQueryValueEx(k, "Missing", &type, buf, &size), ERROR_FILE_NOT_FOUND);
  DWORD number;
  // A string is not converted to a number. Four bytes of REG_BINARY are accepted, as the CPUUsage
  // query further down shows.
  EXPECT_EQ(reg.QueryDword(k, "Name", &number), ERROR_INVALID_DATA);

  // A name buffer of 4 characters holds names of up to 3.
  char name[4];
  DWORD name_size = sizeof name;
  // Both names in the key, "Name" and "1000", have four characters and need five with the
  // terminator, so the result does not depend on which one comes first.
  EXPECT_EQ(reg.RegEnumValue(k, 0, name, &name_size, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  name_size = sizeof name;
  EXPECT_EQ(reg.RegEnumValue(k, 2, name, &name_size, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A\\X", 0, KEY_READ, &ro), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "\\A", 0, KEY_READ, &ro), ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A\\\\B", 0, KEY_READ, &ro), ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg.RegDeleteValue(k, "Missing"), ERROR_FILE_NOT_FOUND);
  // A line break in a name would break the line-based file. It is refused with a different code
  // for a value name than for a key name.
  EXPECT_EQ(reg.RegSetValueEx(k, "bad\nname", REG_SZ, buf, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A\\bad\rkey", 0, KEY_ALL_ACCESS, &ro, nullptr),
            ERROR_BAD_PATHNAME);

  // A key opened for reading refuses writes through that handle.
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "a\\b\\c", 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(reg.SetDword(ro, "N", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.RegDeleteValue(ro, "Name"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(reg.RegCreateKeyEx(ro, "D", 0, KEY_ALL_ACCESS, &gone, nullptr), ERROR_ACCESS_DENIED);

  // Deleting a key takes its subkeys along; handles of them answer "key deleted".
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A\\B", 0, KEY_ALL_ACCESS, &gone), ERROR_SUCCESS);
  EXPECT_EQ(reg.RegDeleteKey(HKEY_LOCAL_MACHINE, "A\\X"), ERROR_FILE_NOT_FOUND);
  // An empty path would mean the root itself, which cannot be deleted.
  EXPECT_EQ(reg.RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_BAD_PATHNAME);
  EXPECT_EQ(reg.RegDeleteKey(HKEY_LOCAL_MACHINE, "a"), ERROR_SUCCESS);
  EXPECT_EQ(reg.RegQueryValueEx(k, "Name", &type, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(reg.SetDword(gone, "N", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &ro), ERROR_FILE_NOT_FOUND);

  // A handle to a deleted key still has to be closed, and that succeeds once. From then on the
  // answer is ERROR_INVALID_HANDLE instead of ERROR_KEY_DELETED.
  EXPECT_EQ(reg.RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(reg.RegCloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg.RegQueryValueEx(k, "Name", &type, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(reg.RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);

  // The dynamic-data root: empty until a source answers it, and never writable.
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_DYN_DATA, "PerfStats\\StatData", 0, KEY_READ, &ro),
            ERROR_FILE_NOT_FOUND);
  FakeDynData dyn;
  reg.SetDynDataSource(&dyn);
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_DYN_DATA, "PerfStats\\StatData", 0, KEY_READ, &ro),
            ERROR_SUCCESS);
  EXPECT_EQ(reg.QueryDword(ro, "KERNEL\\CPUUsage", &number), ERROR_SUCCESS);
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(reg.SetDword(ro, "KERNEL\\CPUUsage", 1), ERROR_ACCESS_DENIED);
  std::string sub;
  EXPECT_EQ(reg.EnumKey(HKEY_DYN_DATA, 0, &sub), ERROR_SUCCESS);
  EXPECT_EQ(sub, "PerfStats");
  EXPECT_EQ(reg.RegCreateKeyEx(HKEY_DYN_DATA, "X", 0, KEY_ALL_ACCESS, &ro, nullptr),
            ERROR_ACCESS_DENIED);
}

TEST(Registry, NeverOverwritesAFileItCannotRead) {
  TempDir dir;
  const std::string file = dir.File("registry.reg");
  // The bad text is the fifth line, counting the header and the blank line; the error message must
  // name that number.
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\"A\"=\"1\"\r\nthis is not regedit\r\n";
  WriteFile(file, text);
  Registry reg(file);
  HKEY k;
  EXPECT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &k),
            ERROR_REGISTRY_CORRUPT);
  // The write has to fail as well: a save from the part that could be read would lose the rest of
  // the file.
  EXPECT_EQ(reg.SetDword(HKEY_LOCAL_MACHINE, "B", 1), ERROR_REGISTRY_CORRUPT);
  EXPECT_NE(reg.LastErrorText().find("line 5"), std::string::npos) << reg.LastErrorText();
  EXPECT_EQ(ReadFile(file), text);

  // Without the REGEDIT4 header even a well-formed section is refused.
  WriteFile(file, "[HKEY_LOCAL_MACHINE\\Software]\r\n");
  Registry other(file);
  EXPECT_EQ(other.SetDword(HKEY_LOCAL_MACHINE, "B", 1), ERROR_REGISTRY_CORRUPT);
  EXPECT_NE(other.LastErrorText().find("REGEDIT4"), std::string::npos);
}

// Text the registry could not keep as it is, or keys deeper than a registry may nest, make
// the whole file unreadable: nothing of it is dropped on the way to a save.
TEST(Registry, RefusesNamesItCannotKeepAndKeysNestedTooDeep) {
  std::string deep = "[HKEY_LOCAL_MACHINE";
  // One level more than the 512 allowed.
  for (int i = 0; i < 513; ++i) deep += "\\k";
  deep += "]";
  std::string very_deep = "[HKEY_CURRENT_USER";
  // At this depth, code that recursed once per level would need 300000 nested calls.
  for (int i = 0; i < 300000; ++i) very_deep += "\\k";
  very_deep += "]";
  // Lines with an embedded NUL are built with an explicit length, 11 and 30 characters, because a
  // plain literal would end at the NUL.
  const struct {
    std::string line;
    const char* why;
  } cases[] = {
      {std::string("\"Na\0me\"=\"x\"", 11), "value name holds a control character"},
      {"\"Tab\x01\"=dword:00000001", "value name holds a control character"},
      {std::string("[HKEY_LOCAL_MACHINE\\Soft\0ware]", 30), "key name holds a control character"},
      {deep, "more than 512 levels deep"},
      {very_deep, "more than 512 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    const std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Run]\r\n\"A\"=\"1\"\r\n" +
                             c.line + "\r\n\"B\"=\"2\"\r\n";
    WriteFile(file, text);
    Registry reg(file);
    EXPECT_EQ(reg.SetDword(HKEY_LOCAL_MACHINE, "C", 1), ERROR_REGISTRY_CORRUPT);
    EXPECT_NE(reg.LastErrorText().find("line 5: "), std::string::npos) << reg.LastErrorText();
    EXPECT_NE(reg.LastErrorText().find(c.why), std::string::npos) << reg.LastErrorText();
    EXPECT_EQ(ReadFile(file), text);
  }
}

// Each key's path is written once: a deep key with one value costs one section, not one per
// level (which grew the file with the square of the depth).
TEST(Registry, ADeepKeyIsWrittenOnce) {
  TempDir dir;
  const std::string file = dir.File("registry.reg");
  std::string path = "Software";
  // Together with "Software" this makes 501 levels, still within the limit of 512.
  for (int i = 0; i < 500; ++i) path += "\\Level";
  std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + path + "]\r\n\"Deep\"=\"yes\"\r\n\r\n" +
                     "[HKEY_LOCAL_MACHINE\\Software\\Empty]\r\n\r\n";
  WriteFile(file, text);
  Registry reg(file);
  ASSERT_EQ(reg.SetDword(HKEY_LOCAL_MACHINE, "C", 1), ERROR_SUCCESS);
  const std::string saved = ReadFile(file);
  // The 200 characters leave room for the new value C and its section. One section per level would
  // add about 750000 characters of paths.
  EXPECT_LT(saved.size(), text.size() + 200);
  Registry again(file);
  HKEY k;
  std::string deep_value;
  ASSERT_EQ(again.RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(again.QueryString(k, "Deep", &deep_value), ERROR_SUCCESS);
  EXPECT_EQ(deep_value, "yes");
  // A key with neither values nor subkeys survives only if it gets a section of its own.
  EXPECT_EQ(again.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Empty", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  // Through the interface, too, no key nests deeper than a reader would take.
  EXPECT_EQ(again.RegCreateKeyEx(HKEY_LOCAL_MACHINE, path + "\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l",
                                 0, KEY_ALL_ACCESS, &k, nullptr),
            ERROR_BAD_PATHNAME);
}

}  // namespace
}  // namespace sorbek::platform
