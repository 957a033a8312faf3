/*
 * Fills the sample machine's freshly formatted drives with a folder tree, system files, documents,
 * browser caches, shortcuts and a few deleted files. FillSampleDriveC and FillSampleDriveA write
 * through a TreeWriter, which stamps entries with a chosen date and keeps the first error, so the
 * code reads as one long list with the test for failure at the end. Order matters: it influences
 * where files lie on the disk, parents come before children, and shortcuts after their targets.
 * Contents are pseudo-random bytes or short texts that come out the same on each run.
 */
#include "platform/default_machine/sample_drives.h"

#include <chrono>
#include <optional>
#include <vector>

#include "platform/shell/recycle_bin.h"
#include "platform/shell/url_cache_file.h"
#include "platform/shell/shell_link.h"

namespace sorbek::platform {

using namespace win32;

namespace {

constexpr uint32_t kHidden = kAttributeHidden | kAttributeSystem | kAttributeReadOnly;

// 100-ns units since 1601 of a UTC calendar time.
FileTime CalendarTime(int y, unsigned m, unsigned d, unsigned hour = 12) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // belong to the year before.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: for 2 June m - 3 is 3, (153 * 3 + 2) / 5 is 92, and adding 2 - 1 gives 93.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For 2 June 2000, 5 *
  // 146097 + 93 - 719468 gives day 11110.
  const int64_t unix_days = int64_t(era) * 146097 + doe - 719468;
  // 11644473600 seconds lie between the starts of 1601 and 1970, and a FileTime counts ten million
  // units a second.
  return FileTime((unix_days * 86400 + hour * 3600 + 11644473600LL) * 10000000LL);
}

FileTime HostNow() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return FileTime((s + 11644473600LL) * 10000000LL);
}

// Content that does not repeat within a file and differs between files.
std::string Filler(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // A xorshift state of zero would stay zero; the + 1 keeps seed 0 away from it. The bytes depend
  // on the seed alone, so the same seed and size give identical files, which the copies below and
  // on drive A rely on.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Text with CR LF line ends from lines joined by "\n".
std::string Text(std::string_view lines) {
  std::string out;
  for (char c : lines) {
    // The input must hold bare LF ends; an existing CR LF would come out as CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A real shell link to a file of the drive, as the shell writes one.
std::string Shortcut(FileSystem& fs, const std::string& target, const std::string& arguments,
                     const std::string& working_dir) {
  ShellLink link;
  link.target = target;
  link.arguments = arguments;
  link.working_dir = working_dir;
  // Gets the drive to look at, so link.target is set first, and the callers write the target file
  // before they ask for its shortcut.
  DescribeTarget(fs, &link);
  return MakeShellLink(link);
}

// Writes to a FileSystem with a sticky error: after the first failure the writing calls do
// nothing, so a caller can run a whole list and ask ok() once. It borrows the FileSystem, which
// must outlive it, and supplies its time source meanwhile, so two writers on one FileSystem would
// take the clock from each other.
class TreeWriter {
 public:
  explicit TreeWriter(FileSystem& fs) : fs_(fs) {
    // The lambda looks at when_ each time it is called, so a change by Dated counts from the next
    // entry on. It holds this, so the object must stay where it is.
    fs_.SetTimeSource([this] { return when_ ? *when_ : HostNow(); });
  }
  ~TreeWriter() {
    // The FileSystem lives on after the writer, so the lambda that points here has to be replaced.
    // The host's clock is put in, not whatever source was there before.
    fs_.SetTimeSource([] { return HostNow(); });
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Entries made from now on carry this time; nullopt: the host's clock.
  void Dated(std::optional<FileTime> when) { when_ = when; }

  void Dir(const std::string& path, uint32_t attributes = 0) {
    if (!ok()) return;
    if (!fs_.CreateDirectory(path)) return Fail(path);
    if (attributes && !fs_.SetFileAttributes(path, attributes)) Fail(path);
  }
  void File(const std::string& path, const std::string& bytes, uint32_t attributes = 0) {
    if (!ok()) return;
    if (!fs_.WriteWholeFile(path, bytes)) return Fail(path);
    if (attributes && !fs_.SetFileAttributes(path, attributes)) Fail(path);
  }
  void Delete(const std::string& path) {
    if (ok() && !fs_.DeleteFile(path)) Fail(path);
  }
  // The handle is invalid after a failure, now or earlier; Append then does nothing and Close
  // skips it, so the caller needs no test.
  Handle Open(const std::string& path) {
    if (!ok()) return kInvalidHandleValue;
    Handle h = fs_.CreateFile(path, kGenericWrite, 0, kCreateAlways);
    if (h == kInvalidHandleValue) Fail(path);
    return h;
  }
  void Append(Handle h, const std::string& path, std::string_view bytes) {
    if (!ok()) return;
    uint32_t written = 0;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    if (!fs_.WriteFile(h, bytes.data(), n, &written) || written != n) Fail(path);
  }
  void Close(Handle h, const std::string& path) {
    // Not held back by an earlier error, so that handles opened before it still get closed.
    if (h != kInvalidHandleValue && !fs_.CloseHandle(h)) Fail(path);
  }
  // Writes the files a chunk at a time in turn, so that their clusters interleave.
  void Interleaved(const std::vector<std::string>& paths, size_t size, size_t chunk,
                   uint32_t seed) {
    std::vector<Handle> handles;
    std::vector<std::string> contents;
    for (size_t i = 0; i < paths.size(); ++i) {
      handles.push_back(Open(paths[i]));
      contents.push_back(Filler(size, seed + static_cast<uint32_t>(i)));
    }
    // chunk must not be 0, or the loop would not advance. substr cuts the last piece short: 66536
    // bytes in chunks of 8192 take eight full rounds and one of 1000 bytes.
    for (size_t pos = 0; pos < size; pos += chunk)
      for (size_t i = 0; i < handles.size(); ++i)
        Append(handles[i], paths[i], std::string_view(contents[i]).substr(pos, chunk));
    for (size_t i = 0; i < handles.size(); ++i) Close(handles[i], paths[i]);
  }

 private:
  void Fail(const std::string& path) {
    // The first error stays, since later ones may only follow from it. GetLastError has to be read
    // before another call on the FileSystem can replace it.
    if (error_.empty())
      error_ =
          path + ": cannot be written (Windows error " + std::to_string(fs_.GetLastError()) + ")";
  }

  FileSystem& fs_;
  std::optional<FileTime> when_;
  std::string error_;
};

// Has bare LF ends, like the texts after it; Text turns them into CR LF when the file is written.
// The SET values also stand in DefaultRunningState's environment.
const char* const kAutoexec =
    "@ECHO OFF\n"
    "SET BLASTER=A220 I5 D1 T4 P330\n"
    "SET PATH=C:\\WINDOWS;C:\\WINDOWS\\COMMAND\n"
    "SET TEMP=C:\\WINDOWS\\TEMP\n"
    "SET TMP=C:\\WINDOWS\\TEMP\n";

const char* const kConfigSys =
    "DEVICE=C:\\WINDOWS\\HIMEM.SYS\n"
    "DEVICE=C:\\WINDOWS\\EMM386.EXE NOEMS\n"
    "DOS=HIGH,UMB\n"
    "FILES=40\n"
    "BUFFERS=30\n";

const char* const kMsdosSys =
    "[Paths]\n"
    "WinDir=C:\\WINDOWS\n"
    "WinBootDir=C:\\WINDOWS\n"
    "HostWinBootDrv=C\n"
    "\n"
    "[Options]\n"
    "BootMulti=1\n"
    "BootGUI=1\n"
    "DoubleSpace=0\n"
    "DriveSpace=0\n"
    "Logo=1\n";

// TASKMON.EXE, SCANREGW.EXE and CLOUDS.BMP, named here, are written to C:\WINDOWS by
// FillSampleDriveC, so the names have to be kept in step.
const char* const kWinIni =
    "[windows]\n"
    "load=C:\\WINDOWS\\TASKMON.EXE\n"
    "run=C:\\WINDOWS\\SCANREGW.EXE\n"
    "NullPort=None\n"
    "device=HP LaserJet 4,HPPCL5MS,LPT1:\n"
    "\n"
    "[Desktop]\n"
    "Wallpaper=C:\\WINDOWS\\Clouds.bmp\n"
    "TileWallpaper=0\n"
    "WallpaperStyle=2\n"
    "Pattern=(None)\n"
    "\n"
    "[intl]\n"
    "iCountry=1\n"
    "sShortDate=M/d/yy\n"
    "\n"
    "[fonts]\n"
    "\n"
    "[extensions]\n"
    "txt=notepad.exe ^.txt\n"
    "ini=notepad.exe ^.ini\n"
    "bmp=C:\\WINDOWS\\PBRUSH.EXE ^.bmp\n"
    "\n"
    "[mci extensions]\n"
    "avi=AVIVideo\n"
    "wav=waveaudio\n"
    "\n"
    "[Ports]\n"
    "LPT1:=\n"
    "COM1:=9600,n,8,1,x\n";

const char* const kSystemIni =
    "[boot]\n"
    "oemfonts.fon=vgaoem.fon\n"
    "shell=Explorer.exe\n"
    "system.drv=system.drv\n"
    "drivers=mmsystem.dll power.drv\n"
    "user.exe=user.exe\n"
    "gdi.exe=gdi.exe\n"
    "network.drv=\n"
    "\n"
    "[boot.description]\n"
    "keyboard.typ=Standard 101/102-Key or Microsoft Natural Keyboard\n"
    "display.drv=Standard Display Adapter (VGA)\n"
    "\n"
    "[386Enh]\n"
    "ebios=*ebios\n"
    "woafont=dosapp.fon\n"
    "mouse=*vmouse, msmouse.vxd\n"
    "device=*vshare\n"
    "\n"
    "[vcache]\n"
    "\n"
    "[NonWindowsApp]\n"
    "TTInitialSizes=4 5 6 7 8 9 10 11 12 13 14 15 16 18 20 22\n";

// The browser's cache indexes: pages in the temporary internet files, the cookies and the
// history, each entry as MSIE 5 on Windows 98 records it.
FileTime Visit(int day) { return CalendarTime(2000, 6, day); }

// Two entries have a local file, whose name must match a file that FillSampleDriveC puts in
// K3J8Q2WX; the other two are addresses alone and get no cache folder.
std::string ContentIndex() {
  std::vector<UrlCacheEntry> e(4);
  e[0].url = "http://www.sorbek.example/images/logo.gif";
  e[0].local_file = "logo[1].gif";
  e[0].size = 4311;
  e[0].headers = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n\r\n";
  e[1].url = "http://www.sorbek.example/default.htm";
  e[1].local_file = "default[1].htm";
  e[1].size = 36;
  e[1].headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
  e[2].url = "http://news.example/today.html";
  e[3].url = "file:///C:/My%20Documents/LETTER.TXT";
  for (int i = 0; i < 4; ++i) {
    e[size_t(i)].last_modified = Visit(2 + i);
    e[size_t(i)].last_access = Visit(10 + i);
    if (!e[size_t(i)].local_file.empty()) e[size_t(i)].cache_folder = "K3J8Q2WX";
  }
  return BuildUrlCache({"K3J8Q2WX"}, e);
}

// History entries are addresses with a "Visited: user@" prefix and no local file, so the list of
// cache folders is empty.
std::string HistoryIndex() {
  std::vector<UrlCacheEntry> e(2);
  e[0].url = "Visited: user@http://www.sorbek.example/default.htm";
  e[1].url = "Visited: user@http://news.example/today.html";
  for (auto& x : e) x.last_access = x.last_modified = Visit(12);
  return BuildUrlCache({}, e);
}

// The local files are the texts written straight into C:\WINDOWS\Cookies, so no cache folder is
// listed; renaming a cookie there means changing it here.
std::string CookieIndex() {
  std::vector<UrlCacheEntry> e(3);
  e[0].url = "Cookie:user@bigstore.com/";
  e[0].local_file = "user@bigstore[1].txt";
  e[1].url = "Cookie:user@news.com/";
  e[1].local_file = "user@news[2].txt";
  e[2].url = "Cookie:user@sorbek.example/";
  e[2].local_file = "user@sorbek[1].txt";
  for (auto& x : e) x.last_access = x.last_modified = Visit(12);
  return BuildUrlCache({}, e);
}

}  // namespace

bool FillSampleDriveC(FileSystem& fs, std::string* error) {
  TreeWriter w(fs);
  const FileTime setup_day = CalendarTime(1998, 11, 20, 9);
  const FileTime older = CalendarTime(1999, 3, 14);
  const FileTime old = CalendarTime(2000, 6, 2);

  // Boot files and the swap file first, low on the drive as Setup leaves them.
  w.Dated(setup_day);
  // Each Filler call has its own seed, so files differ unless a seed is repeated on purpose to
  // make a copy.
  w.File("C:\\IO.SYS", Filler(222390, 1), kHidden);
  w.File("C:\\MSDOS.SYS", Text(kMsdosSys), kHidden);
  w.File("C:\\COMMAND.COM", Filler(93890, 2));
  // 8 MB, the size that machine.ini and the running state give for the swap file.
  w.File("C:\\WIN386.SWP", std::string(8u << 20, '\0'));
  w.File("C:\\SETUPLOG.TXT", Text("[Setup]\nInstallType=1\nCustomise=0\n[Started]\n"));
  w.File("C:\\AUTOEXEC.BAT", Text(kAutoexec));
  w.File("C:\\CONFIG.SYS", Text(kConfigSys));

  const char* const folders[] = {
      "C:\\WINDOWS",
      "C:\\WINDOWS\\SYSTEM",
      "C:\\WINDOWS\\COMMAND",
      "C:\\WINDOWS\\TEMP",
      "C:\\WINDOWS\\INF",
      "C:\\WINDOWS\\MEDIA",
      "C:\\WINDOWS\\FONTS",
      "C:\\WINDOWS\\OPTIONS",
      "C:\\WINDOWS\\OPTIONS\\CABS",
      "C:\\WINDOWS\\Start Menu",
      "C:\\WINDOWS\\Start Menu\\Programs",
      "C:\\WINDOWS\\Start Menu\\Programs\\StartUp",
      "C:\\WINDOWS\\Start Menu\\Programs\\Accessories",
      "C:\\WINDOWS\\Desktop",
      "C:\\WINDOWS\\Recent",
      "C:\\WINDOWS\\Favorites",
      "C:\\WINDOWS\\SendTo",
      "C:\\WINDOWS\\ShellNew",
      "C:\\WINDOWS\\NetHood",
      "C:\\WINDOWS\\PrintHood",
      "C:\\WINDOWS\\Application Data",
      "C:\\WINDOWS\\Cookies",
      "C:\\WINDOWS\\Temporary Internet Files",
      "C:\\WINDOWS\\Temporary Internet Files\\Content.IE5",
      "C:\\WINDOWS\\Temporary Internet Files\\Content.IE5\\K3J8Q2WX",
      "C:\\WINDOWS\\Downloaded Program Files",
      "C:\\WINDOWS\\History",
      "C:\\WINDOWS\\History\\History.IE5",
      "C:\\Program Files",
      "C:\\Program Files\\Sorbek",
      "C:\\Program Files\\Accessories",
      "C:\\My Documents",
      "C:\\My Documents\\Old",
      "C:\\My Documents\\Photos",
      "C:\\My Documents\\Video",
  };
  // Parents stand before their subfolders in the list, as a Win32 CreateDirectory makes one level
  // at a time.
  for (const char* f : folders) w.Dir(f);
  w.Dir("C:\\RECYCLED", kAttributeHidden | kAttributeSystem);
  w.File("C:\\RECYCLED\\DESKTOP.INI",
         Text("[.ShellClassInfo]\nCLSID={645FF040-5081-101B-9F08-00AA002F954E}\n"),
         kAttributeHidden | kAttributeSystem);

  w.File("C:\\WINDOWS\\WIN.INI", Text(kWinIni));
  w.File("C:\\WINDOWS\\SYSTEM.INI", Text(kSystemIni));
  w.File("C:\\WINDOWS\\CONTROL.INI", Text("[current]\ncolor schemes=Windows Standard\n"));
  // Noise of a believable size, not a registry; the machine's registry is the registry.reg that
  // Build writes.
  w.File("C:\\WINDOWS\\SYSTEM.DAT", Filler(1798176, 3), kHidden);
  w.File("C:\\WINDOWS\\USER.DAT", Filler(221216, 4), kHidden);
  w.File("C:\\WINDOWS\\EXPLORER.EXE", Filler(204288, 5));
  w.File("C:\\WINDOWS\\NOTEPAD.EXE", Filler(52224, 6));
  w.File("C:\\WINDOWS\\REGEDIT.EXE", Filler(122880, 7));
  w.File("C:\\WINDOWS\\SCANREGW.EXE", Filler(75776, 8));
  w.File("C:\\WINDOWS\\TASKMON.EXE", Filler(21504, 9));
  w.File("C:\\WINDOWS\\CLOUDS.BMP", Filler(307514, 10));
  w.File("C:\\WINDOWS\\HIMEM.SYS", Filler(33191, 11));
  w.File("C:\\WINDOWS\\EMM386.EXE", Filler(125495, 12));
  w.File("C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL", Filler(471040, 13));
  w.File("C:\\WINDOWS\\SYSTEM\\USER32.DLL", Filler(57344, 14));
  w.File("C:\\WINDOWS\\SYSTEM\\GDI32.DLL", Filler(135168, 15));
  w.File("C:\\WINDOWS\\SYSTEM\\SVRAPI.DLL", Filler(20992, 16));
  w.File("C:\\WINDOWS\\SYSTEM\\SYSTRAY.EXE", Filler(40960, 17));
  w.File("C:\\WINDOWS\\COMMAND\\EDIT.COM", Filler(69902, 18));
  w.File("C:\\WINDOWS\\COMMAND\\XCOPY.EXE", Filler(3878, 19));
  w.File("C:\\WINDOWS\\INF\\MSHTML.INF", Text("[Version]\nSignature=\"$CHICAGO$\"\n"));
  w.File("C:\\WINDOWS\\MEDIA\\The Microsoft Sound.wav", Filler(135876, 20));
  w.File("C:\\WINDOWS\\FONTS\\ARIAL.TTF", Filler(65692, 21));
  w.File("C:\\WINDOWS\\OPTIONS\\CABS\\BASE4.CAB", Filler(6u << 20, 22));
  w.File("C:\\WINDOWS\\OPTIONS\\CABS\\NET7.CAB", Filler(1u << 20, 23));
  w.File("C:\\WINDOWS\\Start Menu\\Programs\\Accessories\\Notepad.lnk",
         Shortcut(fs, "C:\\WINDOWS\\NOTEPAD.EXE", "", "C:\\WINDOWS"));
  w.File("C:\\WINDOWS\\ShellNew\\WINWORD8.DOC", Filler(10240, 25));
  w.File("C:\\Program Files\\Accessories\\WORDPAD.EXE", Filler(204800, 26));

  // Files last touched long ago.
  w.Dated(older);
  w.File("C:\\BOOTLOG.TXT", Text("[000C2A27] Loading Device = C:\\WINDOWS\\HIMEM.SYS\n"));
  w.File("C:\\SCANDISK.LOG", Text("Microsoft ScanDisk\nScanDisk did not find any problems.\n"));
  w.File("C:\\My Documents\\Old\\REPORT.DOC", Filler(24576, 30));
  w.File("C:\\My Documents\\Old\\MINUTES.DOC", Filler(19456, 31));
  w.File("C:\\WINDOWS\\TEMP\\~DF1A2B.TMP", Filler(16384, 32));
  w.File("C:\\WINDOWS\\TEMP\\SETUP.LOG", Text("Setup finished.\n"));
  w.File("C:\\WINDOWS\\Cookies\\user@bigstore[1].txt",
         Text("visit\n1\nbigstore.com/\n0\n2977566720\n30124610\n"));
  w.Dated(old);
  w.File("C:\\WINDOWS\\Cookies\\user@news[2].txt", Text("id\n42\nnews.com/\n0\n1\n2\n"));
  w.File("C:\\WINDOWS\\TEMP\\~WRS0007.TMP", Filler(8192, 33));
  w.File("C:\\WINDOWS\\Downloaded Program Files\\SWFLASH.INF",
         Text("[version]\nsignature=\"$CHICAGO$\"\n"));
  w.File("C:\\WINDOWS\\Downloaded Program Files\\SWFLASH.OCX", Filler(139264, 34));

  // Recent work.
  w.Dated(std::nullopt);
  w.File("C:\\WINDOWS\\Cookies\\index.dat", CookieIndex());
  w.File("C:\\WINDOWS\\Cookies\\user@sorbek[1].txt", Text("lang\nen\nsorbek.example/\n0\n"));
  w.File("C:\\WINDOWS\\Temporary Internet Files\\Content.IE5\\index.dat", ContentIndex());
  // Name and length repeat the first entry of ContentIndex.
  w.File("C:\\WINDOWS\\Temporary Internet Files\\Content.IE5\\K3J8Q2WX\\logo[1].gif",
         Filler(4311, 42));
  w.File("C:\\WINDOWS\\Temporary Internet Files\\Content.IE5\\K3J8Q2WX\\default[1].htm",
         Text("<html><body>Welcome</body></html>\n"));
  w.File("C:\\WINDOWS\\History\\History.IE5\\index.dat", HistoryIndex());
  w.File("C:\\WINDOWS\\TEMP\\~WRS0012.TMP", Filler(12288, 44));
  // DefaultRunningState lists this file as held open by WordPad.
  w.File("C:\\WINDOWS\\TEMP\\~DFA91C.TMP", Filler(2048, 45));
  w.File("C:\\WINDOWS\\Start Menu\\Programs\\StartUp\\Notepad.lnk",
         Shortcut(fs, "C:\\WINDOWS\\NOTEPAD.EXE", "C:\\README.TXT", "C:\\WINDOWS"));
  w.File("C:\\WINDOWS\\Recent\\REPORT.DOC.lnk",
         Shortcut(fs, "C:\\My Documents\\Old\\REPORT.DOC", "", "C:\\My Documents\\Old"));
  w.File("C:\\Program Files\\Sorbek\\README.TXT", Text("Sorbek for Windows 98\n"));
  // The program's help file; a restart's AUTOEXEC.BAT copies it to make the file pool.
  w.File("C:\\Program Files\\Sorbek\\Sorbek.HLP", Filler(24576, 27));

  // Documents, some with copies of the same name elsewhere.
  const std::string report = Filler(28672, 50), letter = Text("Dear Sir,\nThank you.\n");
  // The same bytes twice, so these two are true duplicates. The LETTER.TXT pair below shares its
  // name only, as the desktop copy has one more line.
  w.File("C:\\My Documents\\REPORT.DOC", report);
  w.File("C:\\WINDOWS\\Desktop\\REPORT.DOC", report);
  w.File("C:\\My Documents\\LETTER.TXT", letter);
  w.File("C:\\WINDOWS\\Desktop\\LETTER.TXT", letter + Text("P.S.\n"));
  w.File("C:\\My Documents\\BUDGET.XLS", Filler(13824, 51));
  w.File("C:\\README.TXT", Text("Sample Windows 98 drive for Sorbek.\n"));
  // Same-named files of every similar-files group, outside the Windows folder.
  w.Dir("C:\\My Documents\\Web");
  w.Dir("C:\\My Documents\\Code");
  // Size 0 means that b exists already and a becomes its copy; otherwise both files are made here
  // from one seed.
  const struct {
    const char* a;
    const char* b;
    size_t size;
  } copies[] = {
      {"C:\\My Documents\\Old\\LETTER.TXT", "C:\\My Documents\\LETTER.TXT", 0},
      {"C:\\My Documents\\Old\\BUDGET.XLS", "C:\\My Documents\\BUDGET.XLS", 0},
      {"C:\\My Documents\\SUNSET.JPG", "C:\\My Documents\\Photos\\SUNSET.JPG", 23456},
      {"C:\\My Documents\\INDEX.HTM", "C:\\My Documents\\Web\\INDEX.HTM", 2345},
      {"C:\\My Documents\\Code\\MAIN.C", "C:\\My Documents\\Old\\MAIN.C", 1234},
      {"C:\\My Documents\\CHIME.WAV", "C:\\Program Files\\Accessories\\CHIME.WAV", 12345},
      {"C:\\My Documents\\CLIP.MOV", "C:\\My Documents\\Video\\CLIP.MOV", 34567},
  };
  uint32_t seed = 90;
  for (const auto& c : copies) {
    if (c.size == 0) {
      std::string bytes;
      // This read goes past the writer, so it has to ask ok() itself. A source that cannot be read
      // does not stop the filling; a short text takes its place.
      if (w.ok() && !fs.ReadWholeFile(c.b, &bytes)) bytes = Text("copy\n");
      w.File(c.a, bytes);
    } else {
      w.File(c.a, Filler(c.size, seed));
      w.File(c.b, Filler(c.size, seed));
    }
    // Advanced for the copied rows as well, so SUNSET.JPG in the third row gets 92.
    ++seed;
  }

  // Fragmented files: pictures written a few clusters at a time in turn, and a large
  // video written between temporary files of which every other one is then deleted.
  std::vector<std::string> photos;
  for (int i = 1; i <= 6; ++i)
    photos.push_back("C:\\My Documents\\Photos\\IMG000" + std::to_string(i) + ".BMP");
  w.Interleaved(photos, 65536 + 1000, 8192, 60);
  // Removing IMG0003 and IMG0005 leaves free clusters among those of the pictures that stay.
  w.Delete(photos[2]);
  w.Delete(photos[4]);
  const std::string video_path = "C:\\My Documents\\Video\\HOLIDAY.AVI";
  const std::string video = Filler(7u << 20, 70);
  // Stays open through the loop, so that the video and the spacers take turns in claiming
  // clusters.
  const Handle h = w.Open(video_path);
  std::vector<std::string> spacers;
  // 7 MB in pieces of 256 KB makes 28 rounds, each followed by a 16 KB spacer, ~AVI0001.TMP to
  // ~AVI0028.TMP.
  for (size_t pos = 0; pos < video.size(); pos += 262144) {
    w.Append(h, video_path, std::string_view(video).substr(pos, 262144));
    char name[64];
    std::snprintf(name, sizeof name, "C:\\WINDOWS\\TEMP\\~AVI%04zu.TMP", spacers.size() + 1);
    spacers.push_back(name);
    w.File(name, Filler(16384, 100 + static_cast<uint32_t>(spacers.size())));
  }
  w.Close(h, video_path);
  // Removes ~AVI0001, ~AVI0003 and so on, 14 in all; the other 14 stay and keep the holes apart.
  for (size_t i = 0; i < spacers.size(); i += 2) w.Delete(spacers[i]);

  // A few files deleted long ago, waiting in the Recycle Bin.
  w.Dated(old);
  w.File("C:\\My Documents\\DRAFT.DOC", Filler(9216, 80));
  w.File("C:\\WINDOWS\\Desktop\\Shopping list.txt", Text("Milk\nBread\n"));
  w.File("C:\\My Documents\\Photos\\BLURRED.BMP", Filler(30000, 81));
  // RecycleBin works on the FileSystem directly and does not see the writer's error, so ok() is
  // asked first.
  if (w.ok()) {
    // The bin gets a clock of its own, so that the deletions date from 2 June 2000 as well, not
    // from today.
    RecycleBin bin(fs, 4, [old] { return old; });
    for (const char* path :
         {"C:\\My Documents\\DRAFT.DOC", "C:\\WINDOWS\\Desktop\\Shopping list.txt",
          "C:\\My Documents\\Photos\\BLURRED.BMP"}) {
      std::string why;
      if (!bin.Recycle(path, &why)) {
        *error = why;
        return false;
      }
    }
  }

  if (!w.ok()) *error = w.error();
  return w.ok();
}

bool FillSampleDriveA(FileSystem& fs, std::string* error) {
  TreeWriter w(fs);
  w.Dated(CalendarTime(1999, 9, 9));
  w.File("A:\\README.TXT", Text("Sorbek sample floppy.\n"));
  w.Dir("A:\\BACKUP");
  // Same size and seed as REPORT.DOC in My Documents on drive C, and likewise for BUDGET.XLS, so
  // the floppy holds exact copies.
  w.File("A:\\BACKUP\\REPORT.DOC", Filler(28672, 50));
  w.File("A:\\BACKUP\\BUDGET.XLS", Filler(13824, 51));
  w.Dated(std::nullopt);
  w.File("A:\\NOTES.TXT", Text("Defragment drive C: after installing.\n"));
  if (!w.ok()) *error = w.error();
  return w.ok();
}

}  // namespace sorbek::platform
