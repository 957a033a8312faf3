/*
 * Runs tables of names through ResolveInFolder, which joins a name to a folder or refuses it, and
 * IsPlainEntryName, which accepts one bare component. The first may return a path below the
 * folder, so subfolders and inner ".." steps are allowed as long as the result stays inside. The
 * second is stricter and refuses separators altogether. Both tests are plain loops with no disk
 * behind them, so a new rule needs only a new row.
 */
#include "platform/fatfs/contained_path.h"

#include <gtest/gtest.h>

namespace sorbek::platform::fatfs {
namespace {

// Names as hostile files hold them, each with the folder it is joined to and where it must
// lead ("" when it must be refused).
TEST(ContainedPath, NamesFromFilesStayInTheirFolder) {
  struct Case {
    const char* folder;
    std::string name;
    const char* want;
  };
  // An absolute name passes when it lies under the folder, compared without regard to case:
  // c:\windows\temp\D.TMP comes back with the drive letter in upper case and the rest as written.
  // C:\WINDOWS\TEMPX\A begins with the same text but is refused, because whole components must
  // match.
  const Case cases[] = {
      {"C:\\WINDOWS\\TEMP", "A.TMP", "C:\\WINDOWS\\TEMP\\A.TMP"},
      {"C:\\WINDOWS\\TEMP\\", "SUB\\B.TMP", "C:\\WINDOWS\\TEMP\\SUB\\B.TMP"},
      {"C:\\WINDOWS\\TEMP", "SUB/../C.TMP", "C:\\WINDOWS\\TEMP\\C.TMP"},
      {"C:\\WINDOWS\\TEMP", "c:\\windows\\temp\\D.TMP", "C:\\windows\\temp\\D.TMP"},
      {"C:\\", "AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT"},
      {"C:\\WINDOWS\\TEMP", "..\\..\\..\\..\\AUTOEXEC.BAT", ""},
      {"C:\\WINDOWS\\TEMP", "..\\..\\..\\X", ""},
      {"C:\\WINDOWS\\TEMP", "../WIN.INI", ""},
      {"C:\\WINDOWS\\TEMP", "SUB\\..\\..\\WIN.INI", ""},
      {"C:\\WINDOWS\\TEMP", "..", ""},
      {"C:\\WINDOWS\\TEMP", ".", ""},
      {"C:\\WINDOWS\\TEMP", "", ""},
      {"C:\\WINDOWS\\TEMP", "\\AUTOEXEC.BAT", ""},
      {"C:\\WINDOWS\\TEMP", "/AUTOEXEC.BAT", ""},
      {"C:\\WINDOWS\\TEMP", "C:\\AUTOEXEC.BAT", ""},
      {"C:\\WINDOWS\\TEMP", "C:\\WINDOWS\\TEMPX\\A", ""},
      {"C:\\WINDOWS\\TEMP", "C:A.TMP", ""},
      {"C:\\WINDOWS\\TEMP", "D:\\WINDOWS\\TEMP\\A.TMP", ""},
      {"C:\\WINDOWS\\TEMP", "\\\\SERVER\\SHARE\\A", ""},
      {"C:\\WINDOWS\\TEMP", "A.TMP" + std::string(1, '\0') + "X", ""},
      {"C:\\WINDOWS\\TEMP", "A\x1b[2J.TMP", ""},
      {"C:\\WINDOWS\\TEMP", "*.*", ""},
      {"C:\\WINDOWS\\TEMP", "A|B", ""},
      {"C:\\", "..\\AUTOEXEC.BAT", ""},
      {"C:\\", "C:\\..\\AUTOEXEC.BAT", ""},
      {"C:\\CACHE", "..\\..\\..\\index.dat", ""},
  };
  for (const Case& c : cases) {
    std::string out, why;
    const bool ok = ResolveInFolder(c.folder, c.name, &out, &why);
    EXPECT_EQ(ok ? out : "", c.want) << c.folder << " + " << c.name;
    // The reason must be filled in exactly when the name is refused, so callers can report it.
    EXPECT_EQ(why.empty(), ok) << c.name;
  }
}

TEST(ContainedPath, PlainEntryNames) {
  for (const char* name : {"A.TXT", "Long name.html", "logo[1].gif", "#x$"})
    EXPECT_TRUE(IsPlainEntryName(name)) << name;
  // These are std::string rather than char pointers so that "A\0B" keeps its length of 3; as a C
  // string it would end after the A.
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("..\\..\\AUTOEXEC.BAT"),
        std::string("fwd/../X"), std::string("\\..\\WIN INI"), std::string("C:X"),
        std::string("A\0B", 3), std::string("TRAIL."),
        std::string("TRAIL "), std::string("A\x01"), std::string("Q?")})
    EXPECT_FALSE(IsPlainEntryName(name)) << name;
}

}  // namespace
}  // namespace sorbek::platform::fatfs
