// The Win32 behaviour of each operation: results, last errors, share modes, path rules.
#include <gtest/gtest.h>

#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::fatfs_test {
namespace {

TEST(PathRules, NamesResolveOrAreRefused) {
  Volume v(16);
  ASSERT_TRUE(v.fs->CreateDirectory("C:\\Program Files"));
  v.Put("C:\\Program Files\\Setup Log.txt", "log");
  struct Case {
    const char* path;
    uint32_t attributes_or_error;  // the attributes when found, else the last error
    bool found;
  };
  // A missing last component gives "file not found", while a missing or unsuitable folder on the
  // way gives "path not found". The short forms work because PROGRA~1 and SETUPL~1.TXT are the
  // first numbered names on a fresh volume. The string with \x01 is split in two because a hex
  // escape would otherwise take the following b as another digit.
  const Case cases[] = {
      {"C:\\Program Files\\Setup Log.txt", kAttributeArchive, true},
      {"c:/PROGRAM FILES/setup log.TXT", kAttributeArchive, true},  // "/" and any case
      {"C:\\PROGRA~1\\SETUPL~1.TXT", kAttributeArchive, true},      // short forms
      {"C:\\Program Files\\.\\..\\Program Files\\Setup Log.txt", kAttributeArchive, true},
      {"C:\\Program Files\\Setup Log.txt. . ", kAttributeArchive, true},  // trailing dots
      {"C:\\\\Program Files\\\\Setup Log.txt", kAttributeArchive, true},
      {"C:\\Program Files", kAttributeDirectory, true},
      {"C:\\", kAttributeDirectory, true},
      {"C:\\Program Files\\nothing.txt", kErrorFileNotFound, false},
      {"C:\\No Such Folder\\Setup Log.txt", kErrorPathNotFound, false},
      {"C:\\Program Files\\Setup Log.txt\\x", kErrorPathNotFound, false},  // a file as folder
      {"Q:\\anything", kErrorPathNotFound, false},                         // no drive Q:
      {"C:\\Program Files\\a<b", kErrorInvalidName, false},
      {"C:\\Program Files\\a|b", kErrorInvalidName, false},
      {"C:\\Program Files\\*.txt", kErrorInvalidName, false},
      {"C:\\Program Files\\a\x01"
       "b",
       kErrorInvalidName, false},
      {"", kErrorPathNotFound, false},
      {"\\\\server\\share\\x", kErrorPathNotFound, false},
  };
  for (const auto& c : cases) {
    // Asking for attributes resolves the whole path without opening or changing anything, so the
    // rows do not affect each other.
    uint32_t a = v.fs->GetFileAttributes(c.path);
    if (c.found) {
      EXPECT_EQ(a, c.attributes_or_error) << c.path;
    } else {
      EXPECT_EQ(a, kInvalidFileAttributes) << c.path;
      EXPECT_EQ(v.fs->GetLastError(), c.attributes_or_error) << c.path;
    }
  }
  // Too long: a 256-character component, and a path beyond MAX_PATH.
  EXPECT_FALSE(v.fs->CreateDirectory("C:\\" + std::string(256, 'a')));
  EXPECT_EQ(v.fs->GetLastError(), kErrorFilenameExcedRange);
  // 3 + 120 + 1 + 140 = 264 characters, over the 260 of MAX_PATH, while each component alone is
  // short enough. The first folder does not exist either, so the length has to be checked before
  // the lookup to give this error.
  EXPECT_FALSE(
      v.fs->CreateDirectory("C:\\" + std::string(120, 'a') + "\\" + std::string(140, 'b')));
  EXPECT_EQ(v.fs->GetLastError(), kErrorFilenameExcedRange);
  // Device names are not files.
  EXPECT_EQ(v.fs->CreateFile("C:\\CON", kGenericWrite, 0, kCreateAlways), kInvalidHandleValue);
  EXPECT_EQ(v.fs->GetLastError(), kErrorInvalidName);
  // An extension or lower case does not turn a device name into a file name.
  EXPECT_EQ(v.fs->CreateFile("C:\\lpt1.txt", kGenericWrite, 0, kCreateAlways), kInvalidHandleValue);
  // Relative paths start at the current folder.
  ASSERT_TRUE(v.fs->SetCurrentDirectory("c:\\progra~1"));
  // The folder was set by its short name in lower case, but it is kept under its long name as
  // stored on disk.
  EXPECT_EQ(v.fs->CurrentDirectory(), "C:\\Program Files");
  EXPECT_EQ(v.Get("setup log.txt"), "log");
  EXPECT_EQ(v.Get("..\\Program Files\\Setup Log.txt"), "log");
  // A leading backslash starts at the root of the current drive, not at the current folder.
  EXPECT_EQ(v.Get("\\Program Files\\Setup Log.txt"), "log");
}

// Follows one file from missing to deleted. Each step uses the state the last one left, so the
// order matters.
TEST(CreateFile, DispositionsAndTheirErrors) {
  Volume v(12);
  FileSystem& fs = *v.fs;
  const std::string p = "C:\\file.dat";
  EXPECT_EQ(fs.CreateFile(p, kGenericRead, 0, kOpenExisting), kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(fs.CreateFile(p, kGenericWrite, 0, kTruncateExisting), kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);

  Handle h = fs.CreateFile(p, kGenericWrite, 0, kCreateNew);
  ASSERT_NE(h, kInvalidHandleValue);
  // Creating a new file clears the last error, which still held "file not found" from the attempts
  // above.
  EXPECT_EQ(fs.GetLastError(), 0u);
  uint32_t n = 0;
  ASSERT_TRUE(fs.WriteFile(h, "0123456789", 10, &n));
  EXPECT_EQ(n, 10u);
  // The handle's access is checked before the buffer matters, so a null pointer will do here.
  EXPECT_FALSE(fs.ReadFile(h, nullptr, 1, &n));  // not opened for reading
  EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
  ASSERT_TRUE(fs.CloseHandle(h));
  EXPECT_FALSE(fs.CloseHandle(h));
  EXPECT_EQ(fs.GetLastError(), kErrorInvalidHandle);

  EXPECT_EQ(fs.CreateFile(p, kGenericWrite, 0, kCreateNew), kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorFileExists);

  h = fs.CreateFile(p, kGenericRead | kGenericWrite, 0, kOpenAlways);
  ASSERT_NE(h, kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorAlreadyExists);  // success, and it was there
  EXPECT_EQ(fs.GetFileSize(h, nullptr), 10u);
  // Three bytes back from the end of a 10-byte file is position 7, so the read below asks for 8
  // bytes and gets the 3 that are left.
  EXPECT_EQ(fs.SetFilePointer(h, -3, nullptr, kFileEnd), 7u);
  char buf[8] = {};
  ASSERT_TRUE(fs.ReadFile(h, buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "789");
  ASSERT_TRUE(fs.ReadFile(h, buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u);  // end of file: success, nothing read
  EXPECT_EQ(fs.SetFilePointer(h, -1, nullptr, kFileBegin), kInvalidSetFilePointer);
  EXPECT_EQ(fs.GetLastError(), kErrorNegativeSeek);
  // Writing past the end leaves zeros in the gap.
  EXPECT_EQ(fs.SetFilePointer(h, 5000, nullptr, kFileBegin), 5000u);
  ASSERT_TRUE(fs.WriteFile(h, "end", 3, &n));
  // The pointer was at 5000 and three bytes were written, so the size is 5003, not 13.
  EXPECT_EQ(fs.GetFileSize(h, nullptr), 5003u);
  // Set end of file shrinks it.
  EXPECT_EQ(fs.SetFilePointer(h, 4, nullptr, kFileBegin), 4u);
  // The file is cut at the current pointer, which was moved to 4, leaving "0123".
  ASSERT_TRUE(fs.SetEndOfFile(h));
  ASSERT_TRUE(fs.CloseHandle(h));
  EXPECT_EQ(v.Get(p), "0123");
  v.ExpectClean();

  // Opening with kCreateAlways empties the existing file and gives it the new attributes. It still
  // succeeds with "already exists" as the last error, so callers must judge by the handle and not
  // by the error.
  h = fs.CreateFile(p, kGenericWrite, 0, kCreateAlways, kAttributeHidden);
  ASSERT_NE(h, kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(fs.GetFileSize(h, nullptr), 0u);
  ASSERT_TRUE(fs.CloseHandle(h));
  // The archive bit is added to the attributes the caller asked for.
  EXPECT_EQ(fs.GetFileAttributes(p), kAttributeHidden | kAttributeArchive);

  // Read-only files open for reading only and cannot be deleted.
  ASSERT_TRUE(fs.SetFileAttributes(p, kAttributeReadOnly));
  EXPECT_EQ(fs.CreateFile(p, kGenericWrite, 0, kOpenExisting), kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(fs.DeleteFile(p));
  EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
  // Setting the normal attribute clears read-only, and only then can the file be deleted.
  ASSERT_TRUE(fs.SetFileAttributes(p, kAttributeNormal));
  EXPECT_TRUE(fs.DeleteFile(p));
  EXPECT_FALSE(fs.DeleteFile(p));
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  // A folder is not a file.
  ASSERT_TRUE(fs.CreateDirectory("C:\\DIR"));
  // The name does exist, so the answer is "access denied" and not "file not found".
  EXPECT_EQ(fs.CreateFile("C:\\DIR", kGenericRead, 0, kOpenExisting), kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(fs.DeleteFile("C:\\DIR"));
  EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
  v.ExpectClean();
}

TEST(CreateFile, ShareModesBetweenHandles) {
  Volume v(16);
  FileSystem& fs = *v.fs;
  const std::string p = "C:\\FILE0001.CHK";
  Handle first = fs.CreateFile(p, kGenericRead | kGenericWrite, 0, kCreateNew);
  ASSERT_NE(first, kInvalidHandleValue);
  // No sharing: every other open fails, and so do delete and rename.
  EXPECT_EQ(fs.CreateFile(p, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting),
            kInvalidHandleValue);
  EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
  EXPECT_FALSE(fs.DeleteFile(p));
  EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
  EXPECT_FALSE(fs.MoveFile(p, "C:\\OTHER.CHK"));
  EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
  ASSERT_TRUE(fs.CloseHandle(first));

  // Two opens of the same file, each with its access and share mode, and whether the second may
  // succeed while the first is still open.
  struct Case {
    uint32_t access1, share1, access2, share2;
    bool second_opens;
  };
  const uint32_t R = kGenericRead, W = kGenericWrite, SR = kFileShareRead, SW = kFileShareWrite;
  // The check runs both ways: each handle's access must be allowed by the other's share mode. In
  // {R, SR, W, SR | SW} the first does not share writing, so the writer is refused. In {W, SR, R,
  // SR} it is the second that does not allow the writing already going on. An open with access 0
  // takes no part, so the last two rows succeed with no sharing at all.
  const Case cases[] = {
      {R, SR, R, SR, true},      {R, SR, W, SR | SW, false},
      {R, SR | SW, W, SR, true}, {R, SR | SW, W, SR | SW, true},
      {W, SR, R, SR | SW, true}, {W, SR, R, SR, false},
      {W, SW, W, SW, true},      {R, SR, R, 0, false},
      {0, 0, R | W, 0, true},    {R, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    Handle a = fs.CreateFile(p, c.access1, c.share1, kOpenExisting);
    ASSERT_NE(a, kInvalidHandleValue);
    Handle b = fs.CreateFile(p, c.access2, c.share2, kOpenExisting);
    EXPECT_EQ(b != kInvalidHandleValue, c.second_opens)
        << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    // Both handles are closed in each round, since one left open would change the result of the
    // next row.
    if (b != kInvalidHandleValue)
      fs.CloseHandle(b);
    else
      EXPECT_EQ(fs.GetLastError(), kErrorSharingViolation);
    fs.CloseHandle(a);
  }

  // Two handles that share writing see each other's data and size.
  Handle a = fs.CreateFile(p, R | W, SR | SW, kOpenExisting);
  Handle b = fs.CreateFile(p, R | W, SR | SW, kOpenExisting);
  uint32_t n;
  const std::string data = testkit::Pattern(9000, 3);
  ASSERT_TRUE(fs.WriteFile(a, data.data(), 9000, &n));
  // The size belongs to the file and not to the handle, so b sees it grow without being reopened.
  EXPECT_EQ(fs.GetFileSize(b, nullptr), 9000u);
  std::string back(9000, '\0');
  // Each handle has its own pointer: a stands at 9000 after its write, while b still reads from 0.
  ASSERT_TRUE(fs.ReadFile(b, back.data(), 9000, &n));
  EXPECT_EQ(back, data);
  fs.CloseHandle(a);
  fs.CloseHandle(b);
  EXPECT_EQ(testkit::Mtype(v.image, "::/FILE0001.CHK"), data);
  v.ExpectClean();
}

TEST(Folders, CreateRemoveMoveCopy) {
  Volume v(32);
  FileSystem& fs = *v.fs;
  ASSERT_TRUE(fs.CreateDirectory("C:\\Work Folder"));
  // Names are compared without regard to case, so this is the folder just made.
  EXPECT_FALSE(fs.CreateDirectory("C:\\WORK FOLDER"));
  EXPECT_EQ(fs.GetLastError(), kErrorAlreadyExists);
  // Only the last component is created; a missing parent is an error.
  EXPECT_FALSE(fs.CreateDirectory("C:\\No\\Deeper"));
  EXPECT_EQ(fs.GetLastError(), kErrorPathNotFound);
  ASSERT_TRUE(fs.CreateDirectory("C:\\Work Folder\\Sub"));
  v.Put("C:\\Work Folder\\Sub\\notes.txt", "notes");

  // Still holds Sub, so it can't be removed yet. The same call succeeds near the end, once Sub has
  // been moved away.
  EXPECT_FALSE(fs.RemoveDirectory("C:\\Work Folder"));
  EXPECT_EQ(fs.GetLastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(fs.RemoveDirectory("C:\\Work Folder\\Sub\\notes.txt"));
  EXPECT_EQ(fs.GetLastError(), kErrorDirectory);

  // Rename a file, then move a folder into another one (its ".." must follow).
  ASSERT_TRUE(fs.MoveFile("C:\\Work Folder\\Sub\\notes.txt", "C:\\Work Folder\\Sub\\Notes 2.txt"));
  ASSERT_TRUE(fs.CreateDirectory("C:\\Archive"));
  ASSERT_TRUE(fs.MoveFile("C:\\Work Folder\\Sub", "C:\\Archive\\Old Sub"));
  EXPECT_EQ(v.Get("C:\\Archive\\Old Sub\\Notes 2.txt"), "notes");
  // Moving a folder below itself would cut it off from the root, so it is refused before anything
  // changes.
  EXPECT_FALSE(fs.MoveFile("C:\\Archive", "C:\\Archive\\Old Sub\\Inside"));  // into itself
  EXPECT_EQ(fs.GetLastError(), kErrorAccessDenied);
  // A move never replaces what is at the destination, here a folder.
  EXPECT_FALSE(fs.MoveFile("C:\\Archive\\Old Sub\\Notes 2.txt", "C:\\Archive"));
  EXPECT_EQ(fs.GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(fs.MoveFile("C:\\nothing", "C:\\something"));
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  // Only the case changes, so the destination name is found to exist already. That must not count
  // as a clash, because it is the very file being renamed; mdir confirms the new spelling below.
  ASSERT_TRUE(
      fs.MoveFile("C:\\Archive\\Old Sub\\Notes 2.txt", "C:\\Archive\\old sub\\NOTES 2.TXT"));

  // With true as the last argument the copy fails if the target exists, as the second call shows;
  // with false it overwrites.
  ASSERT_TRUE(fs.CopyFile("C:\\Archive\\Old Sub\\NOTES 2.TXT", "C:\\copy.txt", true));
  EXPECT_FALSE(fs.CopyFile("C:\\Archive\\Old Sub\\NOTES 2.TXT", "C:\\copy.txt", true));
  EXPECT_EQ(fs.GetLastError(), kErrorFileExists);
  ASSERT_TRUE(fs.CopyFile("C:\\Archive\\Old Sub\\NOTES 2.TXT", "C:\\copy.txt", false));
  EXPECT_EQ(v.Get("C:\\copy.txt"), "notes");
  ASSERT_TRUE(fs.RemoveDirectory("C:\\Work Folder"));
  v.ExpectClean();

  testkit::CommandResult r = testkit::Shell("MTOOLS_SKIP_CHECK=1 mdir -i " +
                                            testkit::Quote(v.image) + " '::/Archive/Old Sub'");
  EXPECT_NE(r.output.find("NOTES 2.TXT"), std::string::npos) << r.output;
  EXPECT_EQ(testkit::Mtype(v.image, "::/Archive/Old Sub/NOTES 2.TXT"), "notes");
  // A failing mdir shows that the removed folder is gone from the disk too, not only from the file
  // system's own view.
  EXPECT_NE(
      testkit::Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + testkit::Quote(v.image) + " '::/Work Folder'")
          .status,
      0);
}

TEST(Folders, FindFirstNextListsLongShortAndDots) {
  Volume v(16);
  FileSystem& fs = *v.fs;
  ASSERT_TRUE(fs.CreateDirectory("C:\\D"));
  v.Put("C:\\D\\Alpha file.txt", "1");
  v.Put("C:\\D\\BETA.TXT", "22");
  v.Put("C:\\D\\gamma", "333");
  std::map<std::string, platform::FindData> seen;
  platform::FindData f;
  // By the Win32 rule "*.*" matches names without a dot as well, so "gamma" must be listed.
  Handle h = fs.FindFirstFile("C:\\D\\*.*", &f);
  ASSERT_NE(h, kInvalidHandleValue);
  // FindFirstFile has already filled f with the first match, so it is stored before the next one
  // is fetched.
  do seen[f.name] = f;
  while (fs.FindNextFile(h, &f));
  EXPECT_EQ(fs.GetLastError(), kErrorNoMoreFiles);
  fs.FindClose(h);
  // Three files plus the two dot entries of a subfolder.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen["."].attributes & kAttributeDirectory);
  EXPECT_TRUE(seen[".."].attributes & kAttributeDirectory);
  EXPECT_EQ(seen["Alpha file.txt"].short_name, "ALPHAF~1.TXT");
  EXPECT_EQ(seen["BETA.TXT"].short_name, "");  // a plain 8.3 name has no alternate
  // GAMMA would fit the 8.3 form, but the lower-case spelling is kept as a long name, so the short
  // one is reported beside it.
  EXPECT_EQ(seen["gamma"].short_name, "GAMMA");
  EXPECT_EQ(seen["gamma"].size, 3u);

  // Collects the matches in directory order. When nothing matches it returns before any other
  // call, so the last error of FindFirstFile is still there for the checks below.
  auto names = [&](const std::string& pattern) {
    std::vector<std::string> out;
    Handle s = fs.FindFirstFile(pattern, &f);
    if (s == kInvalidHandleValue) return out;
    do out.push_back(f.name);
    while (fs.FindNextFile(s, &f));
    fs.FindClose(s);
    return out;
  };
  EXPECT_EQ(names("C:\\D\\*.txt"), (std::vector<std::string>{"Alpha file.txt", "BETA.TXT"}));
  // The pattern is tried against the short name too, while the long name is what comes back.
  EXPECT_EQ(names("C:\\D\\ALPHAF~1.*"), (std::vector<std::string>{"Alpha file.txt"}));
  EXPECT_EQ(names("C:\\D\\g?mma"), (std::vector<std::string>{"gamma"}));
  // A pattern ending in a dot matches names without an extension, which takes in both dot entries.
  EXPECT_EQ(names("C:\\D\\*."), (std::vector<std::string>{".", "..", "gamma"}));
  EXPECT_TRUE(names("C:\\D\\zeta*").empty());
  EXPECT_EQ(fs.GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(names("C:\\None\\*").empty());
  EXPECT_EQ(fs.GetLastError(), kErrorPathNotFound);
  // The root has no dot entries and hides the volume label.
  EXPECT_EQ(names("C:\\*"), (std::vector<std::string>{"D"}));
}

TEST(Times, SetAndGetRoundTrip) {
  Volume v(16);
  FileSystem& fs = *v.fs;
  // 2001-02-03 04:05:06.07 as a FILETIME.
  const platform::FileTime t = 126256467060700000ull;
  // A fixed clock makes the stamps predictable, so they can be compared exactly with t.
  fs.SetTimeSource([&] { return t; });
  v.Put("C:\\T.TXT", "x");
  Handle h = fs.CreateFile("C:\\T.TXT", kGenericRead | kGenericWrite, 0, kOpenExisting);
  platform::FileTime c = 0, a = 0, w = 0;
  ASSERT_TRUE(fs.GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(c, t);                          // 10 ms resolution
  // The time ends in 6.07 seconds. Six is even and survives the two-second steps, so only the 0.07
  // s is lost, which is 700000 units of 100 ns.
  EXPECT_EQ(w, t - 700000);                 // 2 s resolution
  // 864000000000 is one day in units of 100 ns, so the remainder is the time of day.
  EXPECT_EQ(a, t - (t % 864000000000ull));  // the date only
  // 400 whole days later falls on 2002-03-10 and keeps the time of day, so the write time again
  // loses exactly 700000. The mdir check at the end looks for that date.
  const platform::FileTime later = t + 864000000000ull * 400;
  // A null pointer leaves that stamp as it was, which the unchanged creation time below confirms.
  ASSERT_TRUE(fs.SetFileTime(h, nullptr, nullptr, &later));
  ASSERT_TRUE(fs.GetFileTime(h, &c, nullptr, &w));
  EXPECT_EQ(c, t);
  EXPECT_EQ(w, later - 700000);
  fs.CloseHandle(h);
  testkit::CommandResult r =
      testkit::Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + testkit::Quote(v.image) + " ::/T.TXT");
  EXPECT_NE(r.output.find("2002-03-10"), std::string::npos) << r.output;
}

TEST(Drives, FreeSpaceLabelAndMoveAcrossDrives) {
  testkit::TempDir dir;
  testkit::MakeFat(dir.File("c.img"), 16, 16384);
  testkit::MakeFat(dir.File("d.img"), 12, 1440, 0, "-n SPARE");
  // The image names are relative to the folder that holds machine.ini, which is the one given to
  // Load.
  testkit::WriteFile(dir.File("machine.ini"),
                     "[drive C]\nimage=c.img\n[drive D]\nimage=d.img\ntype=removable\n");
  std::string error;
  auto machine = platform::Machine::Load(dir.Path(), &error);
  ASSERT_TRUE(machine) << error;
  FileSystem fs(*machine);
  std::string label, name;
  uint32_t serial = 0;
  ASSERT_TRUE(fs.GetVolumeInformation("D:\\", &label, &serial, &name));
  EXPECT_EQ(label, "SPARE");
  EXPECT_EQ(serial, 0x12345678u);
  // The name is plain "FAT" for this 12-bit volume; it does not tell the width.
  EXPECT_EQ(name, "FAT");
  EXPECT_EQ(fs.GetDriveType("D:\\"), kDriveRemovable);
  EXPECT_EQ(fs.GetDriveType("C:\\"), kDriveFixed);
  EXPECT_EQ(fs.GetDriveType("E:\\"), kDriveNoRootDir);

  uint32_t spc, bps, free0, total;
  ASSERT_TRUE(fs.GetDiskFreeSpace("C:\\", &spc, &bps, &free0, &total));
  ASSERT_TRUE(fs.WriteWholeFile("C:\\big.bin", testkit::Pattern(100000, 9)));
  uint32_t free1;
  ASSERT_TRUE(fs.GetDiskFreeSpace("C:\\", &spc, &bps, &free1, &total));
  // Space is used in whole clusters, so the size is rounded up. With clusters of 2048 bytes, for
  // example, it would be (100000 + 2047) / 2048 = 49.
  EXPECT_EQ(free0 - free1, (100000 + spc * bps - 1) / (spc * bps));

  // An entry can't point into another volume, so the data has to be copied to D: and the source
  // removed.
  ASSERT_TRUE(fs.MoveFile("C:\\big.bin", "D:\\moved.bin"));
  EXPECT_EQ(fs.GetFileAttributes("C:\\big.bin"), kInvalidFileAttributes);
  std::string back;
  ASSERT_TRUE(fs.ReadWholeFile("D:\\MOVED.BIN", &back));
  EXPECT_EQ(back, testkit::Pattern(100000, 9));
  ASSERT_TRUE(fs.GetDiskFreeSpace("C:\\", &spc, &bps, &free1, &total));
  // The clusters of the moved file are free again on C:, and its root entry takes none because a
  // FAT16 root has a fixed area.
  EXPECT_EQ(free1, free0);
  // A file too big for the floppy fails whole: nothing is left on D:, the source stays.
  ASSERT_TRUE(fs.WriteWholeFile("C:\\huge.bin", testkit::Pattern(2000000, 2)));
  // 2000000 bytes can't fit on a volume of 1440 KiB, which is 1474560 bytes, so the copy runs out
  // of room.
  EXPECT_FALSE(fs.MoveFile("C:\\huge.bin", "D:\\huge.bin"));
  EXPECT_EQ(fs.GetLastError(), kErrorDiskFull);
  EXPECT_EQ(fs.GetFileAttributes("D:\\huge.bin"), kInvalidFileAttributes);
  EXPECT_NE(fs.GetFileAttributes("C:\\huge.bin"), kInvalidFileAttributes);
  EXPECT_EQ(testkit::Fsck(dir.File("c.img")).status, 0);
  // The failed copy must also give back any clusters it took, since lost ones would show up here.
  EXPECT_EQ(testkit::Fsck(dir.File("d.img")).status, 0);
}

}  // namespace
}  // namespace sorbek::fatfs_test
