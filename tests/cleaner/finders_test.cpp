/*
 * Runs the cleaner's file searches on FAT images built for each test and compares rows, notes and
 * errors with exact expectations. Files usually go in through PutAt, which closes the file system,
 * writes the image with mtools and opens it again, so the file system pointer changes with each
 * file. Context hands the current pointer, a fixed clock and the abort flag to a search. It
 * therefore has to be called after the last PutAt or Open, and its result must not outlive the
 * Drive. A handle that a test keeps open must also come after the last PutAt.
 */
#include "cleaner/finders.h"

#include <gtest/gtest.h>

#include "tests/fatfs/fatfs_fixture.h"

namespace sorbek::cleaner {
namespace {

using fatfs_test::Volume;
using platform::FileTime;
using namespace platform::win32;

// One day in FileTime units of 100 nanoseconds: 86,400 seconds times 10,000,000.
constexpr FileTime kDay = 864000000000ull;
// 2024-12-01 10:00 UTC: "today" of the tests.
constexpr FileTime kNow = 133774848000000000ull + 10 * 36000000000ull;

// The order of the rows is kept, so comparing the result also checks how the search orders them.
std::vector<std::string> Paths(const std::vector<FileRow>& rows) {
  std::vector<std::string> out;
  for (const FileRow& r : rows) out.push_back(r.path);
  return out;
}

// Files put on the image by mtools; times set through the file system.
struct Drive : Volume {
  Drive() : Volume(16) {}
  // Takes an mtools path and derives the Win32 one from it: "::/OLD/YEAR.TXT" loses its "::" and
  // becomes C:\OLD\YEAR.TXT. A write time of 0 means the same time as the access.
  void PutAt(const std::string& dos, const std::string& bytes, FileTime access,
             FileTime write = 0) {
    // mtools writes straight to the image file, so the file system must not be open across the
    // change; Open then mounts the new contents.
    fs.reset();
    testkit::PutFile(image, dos, bytes);
    Open();
    std::string path = "C:" + dos.substr(2);
    for (char& c : path)
      if (c == '/') c = '\\';
    const platform::Handle h = fs->CreateFile(path, kGenericWrite, 0, kOpenExisting);
    ASSERT_NE(h, platform::kInvalidHandleValue) << path;
    const FileTime w = write ? write : access;
    ASSERT_TRUE(fs->SetFileTime(h, nullptr, &access, &w));
    fs->CloseHandle(h);
  }
  FinderContext Context() {
    FinderContext ctx;
    ctx.fs = fs.get();
    ctx.now = kNow;
    // Passed by address, so a test can raise the flag after the context is made and the search
    // still sees it.
    ctx.abort = &abort;
    return ctx;
  }
  bool abort = false;
};

TEST(Finders, OldAndLargeFilesAtTheirLimits) {
  Drive d;
  testkit::Mmd(d.image, "::/OLD");
  // The age limit includes its own value: 365 days is listed, 364 is not.
  d.PutAt("::/OLD/YEAR.TXT", "a", kNow - 365 * kDay);
  d.PutAt("::/OLD/NEARLY.TXT", "b", kNow - 364 * kDay);
  d.PutAt("::/ANCIENT.DOC", "c", kNow - 2000 * kDay);
  d.PutAt("::/EXACT.BIN", std::string(1 << 20, 'x'), kNow);
  // The size has to exceed the limit: 1,048,576 bytes stays out, one byte more is listed.
  d.PutAt("::/BIGGER.BIN", std::string((1 << 20) + 1, 'y'), kNow);
  // Hidden and read-only attributes do not keep a file out of the list, so ANCIENT.DOC is still
  // expected.
  d.fs->SetFileAttributes("C:\\ANCIENT.DOC", kAttributeHidden | kAttributeReadOnly);
  FinderContext ctx = d.Context();

  const std::vector<FileRow> old = SearchDrives(ctx, ListerMode::kOld, "AC", 0);
  EXPECT_EQ(Paths(old), (std::vector<std::string>{"C:\\ANCIENT.DOC", "C:\\OLD\\YEAR.TXT"}));
  const std::vector<FileRow> big = SearchDrives(ctx, ListerMode::kLarge, "C", 1 << 20);
  ASSERT_EQ(Paths(big), std::vector<std::string>{"C:\\BIGGER.BIN"});
  EXPECT_EQ(big[0].size, (1u << 20) + 1);
  // FAT keeps write times in steps of two seconds, which is 20,000,000 units, so both sides are
  // divided by that before they are compared.
  EXPECT_EQ(big[0].write_time / 20000000, kNow / 20000000);

  d.abort = true;
  EXPECT_TRUE(SearchDrives(ctx, ListerMode::kOld, "C", 0).empty());
}

TEST(Finders, TemporaryFolderAndCookies) {
  Drive d;
  for (const char* dir : {"::/TEMP", "::/TEMP/RECYCLED", "::/TEMP/SUB", "::/TEMP/SUB/RECYCLED",
                          "::/COOKIES", "::/COOKIES/SUB"})
    testkit::Mmd(d.image, dir);
  d.PutAt("::/TEMP/~DF1.TMP", "1", kNow);
  d.PutAt("::/TEMP/BUSY.TMP", "2", kNow);
  d.PutAt("::/TEMP/HELD.TMP", "2", kNow);
  d.PutAt("::/TEMP/SYSTEM.TMP", "3", kNow);
  // A RECYCLED folder directly under the listed folder is skipped, while the one below SUB is
  // searched, so DEEP.TMP appears and this file does not.
  d.PutAt("::/TEMP/RECYCLED/SKIPPED.TMP", "4", kNow);
  d.PutAt("::/TEMP/SUB/RECYCLED/DEEP.TMP", "5", kNow);
  d.PutAt("::/COOKIES/index.dat", "i", kNow);
  d.PutAt("::/COOKIES/user@site[1].txt", "c", kNow);
  d.PutAt("::/COOKIES/user@news[2].txt", "c", kNow);
  d.PutAt("::/COOKIES/SUB/user@deep.txt", "c", kNow);
  d.fs->SetFileAttributes("C:\\TEMP\\SYSTEM.TMP", kAttributeSystem);
  // Held until the end of the test, so that BUSY.TMP is in use while the folder is listed; shared
  // reading is not enough to make it count as unused.
  const platform::Handle busy =
      d.fs->CreateFile("C:\\TEMP\\BUSY.TMP", kGenericRead, kFileShareRead, kOpenExisting);
  ASSERT_NE(busy, platform::kInvalidHandleValue);
  FinderContext ctx = d.Context();
  // HELD.TMP has no open handle here. This callback alone reports it as open, and that is enough
  // to leave it out.
  ctx.held_open = [](const std::string& p) { return p == "C:\\TEMP\\HELD.TMP"; };

  std::vector<FileRow> rows;
  std::string error;
  ASSERT_TRUE(
      ListOneFolder(ctx, ListerMode::kUnused, "C:\\TEMP", "Temporary files folder", &rows, &error));
  EXPECT_EQ(Paths(rows),
            (std::vector<std::string>{"C:\\TEMP\\SUB\\RECYCLED\\DEEP.TMP", "C:\\TEMP\\~DF1.TMP"}));
  // Cookie rows carry bare names, and the folder may end in a backslash. index.dat and the
  // subfolder stay out, and the rows of the previous call are replaced, not added to.
  ASSERT_TRUE(ListOneFolder(ctx, ListerMode::kCookies, "C:\\COOKIES\\", "Cookies", &rows, &error));
  EXPECT_EQ(Paths(rows), (std::vector<std::string>{"user@news[2].txt", "user@site[1].txt"}));
  // A drive root is refused as a folder to list. The label passed in becomes part of the message,
  // which is broken by a carriage return.
  EXPECT_FALSE(
      ListOneFolder(ctx, ListerMode::kUnused, "C:\\", "Temporary files folder", &rows, &error));
  EXPECT_EQ(error, "Your Temporary files folder will not be\rlisted due to an unsafe folder path");
  d.fs->CloseHandle(busy);
}

TEST(Finders, SimilarFilesOfOneGroup) {
  Drive d;
  for (const char* dir : {"::/DOCS", "::/DOCS/OLD", "::/WINDOWS", "::/Backup", "::/RECYCLED"})
    testkit::Mmd(d.image, dir);
  const struct {
    const char* path;
    bool listed;
  } files[] = {
      {"::/REPORT.DOC", true},           {"::/DOCS/REPORT.DOC", true},
      {"::/DOCS/OLD/REPORT.DOC", true},  {"::/Backup/Report.doc", false},
      {"::/README.TXT", false},          {"::/DOCS/README.TXT", false},
      {"::/LETTER.TXT", false},          {"::/WINDOWS/LETTER.TXT", false},
      {"::/RECYCLED/LETTER.TXT", false}, {"::/HIDDEN.TXT", false},
      {"::/DOCS/HIDDEN.TXT", false},     {"::/NOEXT", false},
      {"::/DOCS/NOEXT", false},          {"::/BUDGET.XLS", false},
      {"::/DOCS/BUDGET.XLS", false},     {"::/.DOC", false},
      {"::/DOCS/.DOC", false},
  };
  // Each file holds its own path as contents, so files of the same name differ in bytes and size;
  // they can be matched by name only.
  for (const auto& f : files) d.PutAt(f.path, f.path, kNow);
  d.fs->SetFileAttributes("C:\\DOCS\\HIDDEN.TXT", kAttributeHidden);
  FinderContext ctx = d.Context();
  const ExtensionGroup* docs = FindExtensionGroup("documents");
  ASSERT_NE(docs, nullptr);
  // A file needs a partner of the same name. Copies in the Windows folder given here, in RECYCLED
  // or with the hidden attribute are expected not to count, which leaves LETTER.TXT and HIDDEN.TXT
  // with one copy each.
  SimilarResult r = FindSimilarFiles(ctx, *docs, "C", "C:\\WINDOWS");
  std::vector<std::string> listed;
  for (const SimilarFile& f : r.files) listed.push_back(f.folder + "|" + f.name);
  // Sorted here, so the order of the finder is not checked. A backslash sorts before "|", which
  // puts C:\Docs\Old ahead of C:\Docs, and the root comes last because "D" is lower than "|".
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"C:\\Docs\\Old|REPORT.DOC", "C:\\Docs|REPORT.DOC",
                                              "C:\\|REPORT.DOC"}));
  EXPECT_FALSE(r.partial);

  // The list stops at its limit and says it is partial.
  r = FindSimilarFiles(ctx, *docs, "C", "C:\\WINDOWS", 2);
  // Three REPORT.DOC files would match, so a limit of 2 cuts one off.
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_TRUE(r.partial);
  // Office counts .XLS and .DOC; the executable group selects nothing.
  r = FindSimilarFiles(ctx, *FindExtensionGroup("Office"), "C", "C:\\WINDOWS");
  // Three REPORT.DOC and two BUDGET.XLS.
  EXPECT_EQ(r.files.size(), 5u);
  EXPECT_TRUE(FindSimilarFiles(ctx, *FindExtensionGroup("&Executable..."), "C", "").files.empty());
}

// Points the folder entry named `name` (8.3, padded to 11) at `cluster`, by hand.
void PointEntryAt(const std::string& image, const std::string& name, uint32_t cluster) {
  const std::string bytes = testkit::ReadFile(image);
  size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos) << name;
  // The name has to occur once in the whole image; with a second match the patch could land in the
  // wrong place.
  ASSERT_EQ(bytes.find(name, at + 1), std::string::npos) << name;
  // Bytes 26 and 27 of a FAT directory entry hold the low half of its first cluster, low byte
  // first: cluster 0x0123 is written as 23 01.
  testkit::WriteBytes(image, at + 26, {uint8_t(cluster), uint8_t(cluster >> 8)});
}

TEST(Finders, AFolderThatLoopsIsSkippedAndNamed) {
  Drive d;
  for (const char* dir : {"::/A", "::/A/B", "::/A/B/LOOP", "::/OTHER", "::/OTHER/SHARED"})
    testkit::Mmd(d.image, dir);
  d.PutAt("::/A/REPORT.DOC", "1", kNow - 400 * kDay);
  d.PutAt("::/A/B/REPORT.DOC", "2", kNow - 400 * kDay);
  // Both numbers are read while the tree is still intact, because the entries are redirected to
  // them below.
  const uint32_t a = d.fs->FirstClusterOf(u"C:\\A"), b = d.fs->FirstClusterOf(u"C:\\A\\B");
  // Data clusters are numbered from 2, so a smaller value would not name a folder that LOOP can
  // point to.
  ASSERT_GE(a, 2u);
  d.fs.reset();
  // LOOP leads back to its grandparent; SHARED is a second entry of folder B.
  PointEntryAt(d.image, "LOOP       ", a);
  PointEntryAt(d.image, "SHARED     ", b);
  d.Open();
  std::vector<std::string> notes;
  FinderContext ctx = d.Context();
  ctx.notes = &notes;
  const std::vector<std::string> expected_notes = {
      "The folder C:\\A\\B\\LOOP leads back to C:\\A; it was skipped (the folder structure "
      "loops).",
      "The folder C:\\OTHER\\SHARED is the same as C:\\A\\B; it was skipped and its files listed "
      "once."};

  // Both reports are 400 days old and so pass the age limit. Each must appear once, although LOOP
  // and SHARED offer further paths to them.
  EXPECT_EQ(Paths(SearchDrives(ctx, ListerMode::kOld, "C", 0)),
            (std::vector<std::string>{"C:\\A\\B\\REPORT.DOC", "C:\\A\\REPORT.DOC"}));
  EXPECT_EQ(notes, expected_notes);

  // Cleared before each search, so that the notes compared belong to that search alone.
  notes.clear();
  const SimilarResult r = FindSimilarFiles(ctx, *FindExtensionGroup("Documents"), "C", "");
  std::vector<std::string> listed;
  for (const SimilarFile& f : r.files) listed.push_back(f.folder + "|" + f.name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"C:\\A\\B|REPORT.DOC", "C:\\A|REPORT.DOC"}));
  EXPECT_EQ(notes, expected_notes);

  // A walk that starts inside the loop goes round once and stops at its starting folder.
  notes.clear();
  // Starting at B, the walk has not met folder A yet, so LOOP is entered and A's REPORT.DOC is
  // listed under it. The B found inside LOOP is the starting folder again, and that is where the
  // walk turns back.
  std::vector<FileRow> rows;
  std::string error;
  ASSERT_TRUE(
      ListOneFolder(ctx, ListerMode::kUnused, "C:\\A\\B", "Temporary files folder", &rows, &error));
  EXPECT_EQ(Paths(rows),
            (std::vector<std::string>{"C:\\A\\B\\LOOP\\REPORT.DOC", "C:\\A\\B\\REPORT.DOC"}));
  EXPECT_EQ(notes,
            std::vector<std::string>{"The folder C:\\A\\B\\LOOP\\B leads back to C:\\A\\B; it "
                                     "was skipped (the folder structure loops)."});
}

TEST(Finders, LongPathsOpenFilesAndFragments) {
  Drive d;
  d.fs->CreateDirectory("C:\\My Documents");
  d.fs->CreateDirectory("C:\\WINDOWS");
  d.Put("C:\\My Documents\\Quarterly report.html", "q");
  d.Put("C:\\WINDOWS\\WIN.INI", "w");
  // Short names are resolved to long ones and the drive prefix is dropped. Names in capitals, such
  // as WIN.INI below, come back as Win.ini.
  EXPECT_EQ(DisplayLongPath(*d.fs, "C:\\MYDOCU~1\\QUARTE~1.HTM", false),
            "My Documents\\Quarterly report.html");
  EXPECT_EQ(DisplayLongPath(*d.fs, "C:\\WINDOWS\\WIN.INI", false), "Windows\\Win.ini");
  EXPECT_EQ(DisplayLongPath(*d.fs, "C:\\WINDOWS", true), "Windows");
  // With false as the last argument an existing folder gives an empty string, just as a missing
  // path does.
  EXPECT_EQ(DisplayLongPath(*d.fs, "C:\\WINDOWS", false), "");
  EXPECT_EQ(DisplayLongPath(*d.fs, "C:\\NOWHERE\\X", false), "");

  FinderContext ctx = d.Context();
  // Plays the system's list of open files. Drives are numbered from A as 1, so C is 3, and a
  // negative result ends the enumeration.
  ctx.enum_open_file = [](int drive, int index, std::string* path) {
    const struct {
      int kind;
      const char* path;
    } open[] = {{0, "C:\\WINDOWS\\WIN.INI"},
                {1, "C:\\MYDOCU~1\\QUARTE~1.HTM"},
                {3, "C:\\WINDOWS\\WIN.INI"}};
    if (drive != 3 || index >= 3) return -1;
    *path = open[index].path;
    return open[index].kind;
  };
  // WIN.INI is reported twice, under different kinds, but is listed once, and the short path comes
  // back long.
  EXPECT_EQ(ListOpenFiles(ctx, false, "C"),
            (std::vector<std::string>{"C:\\My Documents\\Quarterly report.html",
                                      "C:\\Windows\\Win.ini"}));
  EXPECT_EQ(ListOpenFiles(ctx, true, "C").size(), 2u);

  // An entry is a path, a tab and a text that is kept as it stands; the flags run parallel to the
  // entries and mark folders. A path without a drive gets the one passed in. GONE.TXT does not
  // exist and is dropped, which leaves two rows.
  const std::vector<FileRow> frags = ListFragmentedFiles(
      ctx, "C:\\", {"\\WINDOWS\\WIN.INI\t3 fragments", "C:\\GONE.TXT\t2", "\\WINDOWS\t (Excluded)"},
      {false, false, true});
  ASSERT_EQ(frags.size(), 2u);
  // The folder was last in the input but comes first here, ahead of the file inside it.
  EXPECT_EQ(frags[0].path, "C:\\Windows");
  EXPECT_TRUE(frags[0].folder);
  EXPECT_EQ(frags[1].path, "C:\\Windows\\Win.ini");
  EXPECT_EQ(frags[1].fragments, "3 fragments");
  EXPECT_EQ(frags[1].size, 1u);
}

}  // namespace
}  // namespace sorbek::cleaner
