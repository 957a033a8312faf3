/*
 * Checks the reading and writing of Windows shortcut files against lnkinfo, an independent reader.
 * Links come from three sources: MakeShellLink, a byte string assembled by hand, and the shortcuts
 * on a freshly created default machine. Where the bytes are intact, lnkinfo is run on them as well
 * as ParseShellLink or GetShortcut, so a mistake shared by our writer and our reader still shows.
 * Where bytes are cut or patched, our parser alone is asked, and it must either refuse the link or
 * drop the fields it cannot reach.
 */
#include "platform/shell/shell_link.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/default_machine/default_machine.h"
#include "platform/fatfs/file_system.h"
#include "platform/le.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using testkit::Quote;
using testkit::Shell;
using testkit::TempDir;

// What lnkinfo says a field of the link is.
std::string LnkinfoField(const std::string& output, const std::string& field) {
  // The search for ": " starts at the field's name, and the colon in "C:\X" has no blank after it,
  // so a line "Local path : C:\X" yields "C:\X". The first line holding both wins. A missing field
  // gives an empty string, the same as an empty value.
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(field);
    size_t colon = line.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos) return line.substr(colon + 2);
  }
  return "";
}

std::string Lnkinfo(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.File("x.lnk");
  testkit::WriteFile(path, bytes);
  auto r = Shell("lnkinfo " + Quote(path));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns a string.
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

TEST(ShellLink, WrittenLinkIsReadByLnkinfoAndByUs) {
  TempDir dir;
  ShellLink link;
  link.target = "C:\\Program Files\\Accessories\\WORDPAD.EXE";
  link.short_target = "C:\\PROGRA~1\\ACCESS~1\\WORDPAD.EXE";
  link.arguments = "\"C:\\My Documents\\REPORT.DOC\"";
  link.working_dir = "C:\\My Documents";
  link.description = "Edit the report";
  link.icon_location = "C:\\WINDOWS\\SYSTEM\\SHELL32.DLL";
  link.icon_index = 3;
  link.target_size = 204800;
  link.volume_serial = 0x12345678;
  link.volume_label = "WIN98";
  const std::string bytes = MakeShellLink(link);
  const std::string out = Lnkinfo(dir, bytes);
  EXPECT_EQ(LnkinfoField(out, "Local path"), link.target) << out;
  EXPECT_EQ(LnkinfoField(out, "Command line arguments"), link.arguments) << out;
  EXPECT_EQ(LnkinfoField(out, "Working directory"), link.working_dir) << out;
  EXPECT_EQ(LnkinfoField(out, "Volume label"), "WIN98") << out;
  EXPECT_NE(out.find("WORDPAD.EXE"), out.rfind("Local path")) << out;  // also in the items

  ShellLink back;
  std::string error;
  // ASSERT, since the comparisons below mean nothing if the parse failed.
  ASSERT_TRUE(ParseShellLink(bytes, &back, &error)) << error;
  EXPECT_EQ(back.target, link.target);
  EXPECT_EQ(back.arguments, link.arguments);
  EXPECT_EQ(back.working_dir, link.working_dir);
  EXPECT_EQ(back.description, link.description);
  EXPECT_EQ(back.icon_location, link.icon_location);
  EXPECT_EQ(back.icon_index, 3);
  EXPECT_EQ(back.target_size, 204800u);
  EXPECT_EQ(back.volume_serial, 0x12345678u);
  EXPECT_EQ(back.volume_label, "WIN98");
}

// A link as later Windows versions write it: Unicode strings, no link information, the
// target only in the item list, extra data blocks after the strings.
std::string UnicodeItemsOnlyLink() {
  std::string s;
  // Low byte first, whatever the host's order: p16(0x1234) appends 34 12, and p32 sends its low
  // half before its high half.
  auto p16 = [&](uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
  auto p32 = [&](uint32_t v) { p16(uint16_t(v)), p16(uint16_t(v >> 16)); };
  // The header's size, which counts itself: 4 + 16 for the class id + 4 + 4 + 24 + 4 + 4 + 4 + 12
  // = 76 = 0x4C. A field added or dropped below would shift the item list away from where a reader
  // looks for it.
  p32(0x4C);
  const uint8_t clsid[16] = {1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  s.append(reinterpret_cast<const char*>(clsid), 16);
  p32(0x1 | 0x20 | 0x80);  // item list, arguments, Unicode
  p32(0x20);
  for (int i = 0; i < 6; ++i) p32(0);
  p32(1234);
  p32(0);
  p32(1);
  for (int i = 0; i < 3; ++i) p32(0);
  // Built apart from s because the list's length is written in front of it and is known only at
  // the end.
  std::string items;
  auto i16 = [&](uint16_t v) { items += char(v & 0xFF), items += char(v >> 8); };
  // An item's length counts its own two bytes: 2 + 2 + 16 = 20 = 0x14.
  i16(0x14);
  items += char(0x1F), items += char(0x50);
  const uint8_t computer[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  items.append(reinterpret_cast<const char*>(computer), 16);
  std::string vol = "D:\\";
  // Pads the drive name with zeros to a fixed 22 bytes, so the item is 2 + 1 + 22 = 25 bytes long.
  vol.resize(22, '\0');
  i16(25);
  items += char(0x2F) + vol;
  auto entry = [&](uint8_t type, const std::u16string& name) {
    std::string e;
    e += char(type), e += char(0);
    e.append(10, '\0');  // size, date, time, attributes
    for (char16_t c : name) e += char(c & 0xFF), e += char(c >> 8);
    e += '\0', e += '\0';
    // For "GAMES" e holds 2 + 10 + 10 + 2 = 24 bytes, and the length written is 26 with its own
    // two.
    i16(uint16_t(e.size() + 2));
    items += e;
  };
  entry(0x35, u"GAMES");
  entry(0x36, u"CHESS.EXE");
  // A zero length ends the list and is counted in it: 20 + 25 + 26 + 34 + 2 = 107.
  i16(0);
  p16(uint16_t(items.size()));
  s += items;
  const std::u16string args = u"/new";
  // The count is in characters, not bytes: 4 for "/new", followed by 8 bytes and no terminator.
  p16(uint16_t(args.size()));
  for (char16_t c : args) p16(c);
  p32(0);
  return s;
}

TEST(ShellLink, ReadsTheTargetFromTheItemListAndUnicodeStrings) {
  TempDir dir;
  const std::string bytes = UnicodeItemsOnlyLink();
  const std::string out = Lnkinfo(dir, bytes);  // a real link to an independent reader
  EXPECT_NE(out.find("CHESS.EXE"), std::string::npos) << out;
  ShellLink link;
  std::string error;
  ASSERT_TRUE(ParseShellLink(bytes, &link, &error)) << error;
  // Joined from three items: the volume "D:\", the folder and the file.
  EXPECT_EQ(link.target, "D:\\GAMES\\CHESS.EXE");
  EXPECT_EQ(link.arguments, "/new");
}

TEST(ShellLink, DamagedLinksAreRefusedWithoutReadingPastTheEnd) {
  ShellLink link;
  link.target = "C:\\WINDOWS\\NOTEPAD.EXE";
  link.arguments = "A.TXT";
  const std::string bytes = MakeShellLink(link);
  std::string error;
  ShellLink out;
  // Written as n + 4 < size, so cuts that lose just some of the last four bytes are left out; n =
  // 0 covers empty input.
  for (size_t n = 0; n + 4 < bytes.size(); ++n)  // every cut before the strings' end
    EXPECT_FALSE(ParseShellLink(bytes.substr(0, n), &out, &error)) << n;
  // 300 bytes are more than the 76 of a header, so the refusal must come from the content and not
  // from the length.
  EXPECT_FALSE(ParseShellLink(std::string(300, 'x'), &out, &error));
  EXPECT_EQ(error, "not a shell link");
  std::string huge = bytes;
  // The two bytes right after the header are the list's length, which becomes 65535.
  huge[0x4C] = char(0xFF), huge[0x4D] = char(0xFF);  // item list larger than the file
  EXPECT_FALSE(ParseShellLink(huge, &out, &error));
}

// Offsets near 4 GB inside the link information: a 32-bit bounds check wraps and the read
// lands far past the buffer. The link still reads, without the volume fields it cannot have.
TEST(ShellLink, LinkInfoOffsetsNearFourGigabytesAreOutOfBounds) {
  ShellLink link;
  link.target = "C:\\WINDOWS\\NOTEPAD.EXE";
  link.volume_serial = 0x1234;
  link.volume_label = "DISK";
  const std::string good = MakeShellLink(link);
  // The link information follows the header, the two length bytes and the item list; a list of 107
  // bytes would put it at 76 + 2 + 107 = 185.
  const size_t info = 0x4C + 2 + Le16(reinterpret_cast<const uint8_t*>(good.data()) + 0x4C);
  // This offset counts from the start of the link information, not of the file.
  const uint32_t volume_at = Le32(reinterpret_cast<const uint8_t*>(good.data()) + info + 12);
  struct Case {
    size_t field;  // where the offset lies
    uint32_t value;
  };
  // The first two cases replace the offset of the volume block, the last two the label's offset
  // inside that block. The last value is chosen to wrap: with volume_at 0x1C it is 0xFFFFFFE8, and
  // their 32-bit sum is 4, which looks in bounds.
  for (const Case& c : {Case{info + 12, 0xFFFFFFF0u}, Case{info + 12, 0xFFFFFFFFu},
                        Case{info + volume_at + 12, 0xFFFFFFF0u},
                        Case{info + volume_at + 12, 0u - volume_at + 4}}) {
    std::string bytes = good;
    PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + c.field, c.value);
    ShellLink out;
    std::string error;
    ASSERT_TRUE(ParseShellLink(bytes, &out, &error)) << error;
    EXPECT_EQ(out.target, link.target);
    // With the label's offset damaged the volume block itself is still in reach, so the serial is
    // checked just for the first two cases.
    if (c.field == info + 12) {
      EXPECT_EQ(out.volume_serial, 0u);
    }
    EXPECT_EQ(out.volume_label, "");
  }
}

TEST(ShellLink, EveryShortcutOfTheDefaultMachineIsReal) {
  TempDir dir;
  const std::string folder = dir.File("m");
  std::string error;
  ASSERT_TRUE(CreateMachine(folder, false, &error)) << error;
  const std::string img = folder + "/c.img";
  auto listing = Shell("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + Quote(img) + " ::/");
  ASSERT_EQ(listing.status, 0) << listing.output;
  auto machine = Machine::Load(folder, &error);
  ASSERT_TRUE(machine) << error;
  FileSystem files(*machine);
  std::istringstream in(listing.output);
  std::string line;
  int links = 0;
  while (std::getline(in, line)) {
    // The length is tested first because substr would throw on a line shorter than four
    // characters.
    if (line.size() < 4 || (line.substr(line.size() - 4) != ".lnk" &&
                            line.substr(line.size() - 4) != ".LNK"))
      continue;
    ++links;
    const std::string host = dir.File("l" + std::to_string(links) + ".lnk");
    ASSERT_EQ(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(img) + " " + Quote(line) + " " +
                    Quote(host))
                  .status,
              0);
    auto info = Shell("lnkinfo " + Quote(host));
    ASSERT_EQ(info.status, 0) << line << "\n" << info.output;
    const std::string target = LnkinfoField(info.output, "Local path");
    EXPECT_FALSE(target.empty()) << line << "\n" << info.output;
    // Our resolver agrees and the target is on the drive.
    std::string dos = "C:" + line.substr(2);
    // "::/WINDOWS/A.LNK" has become "C:/WINDOWS/A.LNK" and now turns into "C:\WINDOWS\A.LNK", the
    // form GetShortcut is given.
    for (char& c : dos)
      if (c == '/') c = '\\';
    std::string resolved, args, work;
    ASSERT_TRUE(GetShortcut(files, dos, &resolved, &args, &work)) << dos;
    EXPECT_EQ(resolved, target);
    EXPECT_NE(files.GetFileAttributes(resolved), win32::kInvalidFileAttributes) << resolved;
  }
  // Without the count the test would pass on a listing with no links at all. It has to follow the
  // default machine when that gains or loses a shortcut.
  EXPECT_EQ(links, 3);
}

}  // namespace
}  // namespace sorbek::platform
