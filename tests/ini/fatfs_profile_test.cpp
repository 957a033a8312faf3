/*
 * Edits INI files on a FAT image through the drive's own file system, then checks the volume and
 * the resulting bytes with the testkit's tools.
 */
#include <gtest/gtest.h>

#include "platform/fatfs/file_system.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using namespace testkit;

TEST(FatFsProfileStrings, EditsIniFilesOnTheDrive) {
  TempDir dir;
  const std::string image = dir.File("c.img");
  MakeFat(image, 16, 20480);
  Mmd(image, "::/WINDOWS");
  PutFile(image, "::/WINDOWS/WIN.INI",
          "; edited by hand\r\n[windows]\r\nload=\r\nrun=\r\n\r\n[Desktop]\r\nPattern=(None)\r\n");
  std::string error;
  auto machine = Machine::ForImage(image, 0, &error);
  ASSERT_TRUE(machine) << error;
  FileSystem fs(*machine);
  FatFsIniStore store(fs);
  ProfileStrings p(store, "C:\\WINDOWS");

  EXPECT_EQ(p.GetString("Desktop", "pattern", "x", "win.ini"), "(None)");
  // A name with a folder is used as given: C:\NOSUCH has no such file, so the default comes back,
  // not the empty run= of the WIN.INI in C:\WINDOWS.
  EXPECT_EQ(p.GetString("windows", "run", "x", "C:\\NOSUCH\\WIN.INI"), "x");
  ASSERT_TRUE(p.WritePrivateProfileString("windows", "run", "C:\\TOOLS\\A.EXE", "win.ini"));
  // A null key deletes the whole section; the blank line ahead of [Desktop] stays.
  ASSERT_TRUE(p.WritePrivateProfileString("Desktop", nullptr, nullptr, "win.ini"));
  // WININIT.INI does not exist yet, so this write has to create it.
  ASSERT_TRUE(p.WritePrivateProfileString("rename", "NUL", "C:\\OLD.TMP", "WININIT.INI"));
  // No folder is made on the way to a file.
  EXPECT_FALSE(p.WritePrivateProfileString("a", "b", "c", "C:\\NOSUCH\\X.INI"));
  EXPECT_EQ(p.LastError(), win32::kErrorPathNotFound);

  auto fsck = Fsck(image);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(Mtype(image, "::/WINDOWS/WIN.INI"),
            "; edited by hand\r\n[windows]\r\nload=\r\nrun=C:\\TOOLS\\A.EXE\r\n\r\n");
  EXPECT_EQ(Mtype(image, "::/WINDOWS/WININIT.INI"), "[rename]\r\nNUL=C:\\OLD.TMP\r\n");
}

}  // namespace
}  // namespace sorbek::platform
