/*
 * Builds an in-memory registry tree and hands it to the caller by value. Three small helpers do
 * the writing: one walks a backslash-separated path from a root and creates what is absent, the
 * other two encode text and 32-bit numbers as raw value bytes. The builder fetches a key, fills it
 * through the returned pointer, then moves on to the next, the machine root first and the user
 * root after it. Some keys are created without values, so that they exist though empty.
 */
#include "platform/default_machine/windows98_registry.h"

namespace sorbek::platform {

using namespace win32;

namespace {

// Returns the key at `path` below `root`, adding each missing level on the way, so asking again
// for a path gives the key made before. The root's own name is not part of `path`. An empty path
// or a trailing backslash asks for a subkey with an empty name.
RegKey* Key(RegTree& tree, RegRoot root, std::string_view path) {
  RegKey* k = &tree.Root(root);
  size_t start = 0;
  while (start <= path.size()) {
    size_t bs = path.find('\\', start);
    std::string name(path.substr(start, bs == std::string_view::npos ? path.npos : bs - start));
    RegKey* sub = k->FindSubkey(name);
    k = sub ? sub : k->AddSubkey(name);
    // Needed to end the walk: npos + 1 wraps to 0, which would start again at the first name, one
    // level deeper each time.
    if (bs == std::string_view::npos) break;
    start = bs + 1;
  }
  return k;
}

// The closing zero byte is part of the stored data, so "1500" takes five bytes. An empty `name` is
// used for a key's default value.
void Sz(RegKey* k, std::string_view name, std::string_view text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  k->SetValue(name, REG_SZ, std::move(b));
}

// Stores the low byte first whatever the host's byte order: 677 (0x2A5) becomes A5 02 00 00.
// `type` changes only the label on the value, not its four bytes.
void Dword(RegKey* k, std::string_view name, uint32_t v, DWORD type = REG_DWORD) {
  k->SetValue(name, type, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Has no backslash at either end, since callers append "\\Run" and the like. It serves under both
// roots.
constexpr const char* kCurrentVersion = "Software\\Microsoft\\Windows\\CurrentVersion";

}  // namespace

RegTree Windows98Registry() {
  RegTree t;
  const std::string cv = kCurrentVersion;
  const RegRoot lm = RegRoot::kLocalMachine, cu = RegRoot::kCurrentUser;

  RegKey* k = Key(t, lm, cv);
  Sz(k, "ProductName", "Microsoft Windows 98");
  Sz(k, "Version", "Windows 98");
  Sz(k, "VersionNumber", "4.10.2222");
  Sz(k, "SystemRoot", "C:\\WINDOWS");
  Sz(k, "ProgramFilesDir", "C:\\Program Files");
  Sz(k, "CommonFilesDir", "C:\\Program Files\\Common Files");
  Sz(k, "MediaPath", "C:\\WINDOWS\\MEDIA");
  Sz(k, "DevicePath", "C:\\WINDOWS\\INF");

  k = Key(t, lm, cv + "\\Setup");
  Sz(k, "BootDir", "C:\\");
  Sz(k, "WinDir", "C:\\WINDOWS");
  Sz(k, "SourcePath", "C:\\WINDOWS\\OPTIONS\\CABS");

  k = Key(t, lm, "System\\CurrentControlSet\\Control\\SessionManager\\Environment");
  Sz(k, "TEMP", "C:\\WINDOWS\\TEMP");
  Sz(k, "TMP", "C:\\WINDOWS\\TEMP");

  k = Key(t, lm, cv + "\\Internet Settings");
  Sz(k, "ActiveXCache", "C:\\WINDOWS\\Downloaded Program Files");
  Sz(k, "CodeBaseSearchPath", "CODEBASE");

  // Startup keys of the machine, with the programs a fresh Windows 98 runs.
  k = Key(t, lm, cv + "\\Run");
  Sz(k, "ScanRegistry", "C:\\WINDOWS\\scanregw.exe /autorun");
  Sz(k, "TaskMonitor", "C:\\WINDOWS\\taskmon.exe");
  Sz(k, "SystemTray", "SysTray.Exe");
  // One-time entries another program left for the next logon.
  k = Key(t, lm, cv + "\\RunOnce");
  Sz(k, "WelcomeNote", "C:\\WINDOWS\\NOTEPAD.EXE C:\\README.TXT");
  // Called only for its effect: the key is created and stays empty.
  Key(t, lm, cv + "\\RunOnceEx");
  k = Key(t, lm, cv + "\\RunServices");
  Sz(k, "LoadPowerProfile", "Rundll32.exe powrprof.dll,LoadCurrentPwrScheme");
  Key(t, lm, cv + "\\RunServicesOnce");

  k = Key(t, lm, cv + "\\Explorer\\Shell Folders");
  Sz(k, "Common Desktop", "C:\\WINDOWS\\Desktop");
  Sz(k, "Common Programs", "C:\\WINDOWS\\Start Menu\\Programs");
  Sz(k, "Common Start Menu", "C:\\WINDOWS\\Start Menu");
  Sz(k, "Common Startup", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp");
  Key(t, lm, cv + "\\Explorer\\LastOptimize");

  // File-system cache profiles: the key's default value names the one in force.
  k = Key(t, lm, cv + "\\FS Templates");
  Sz(k, "", "Desktop");
  struct Template {
    const char* name;
    uint32_t name_cache, path_cache;
  } templates[] = {{"Desktop", 677, 32}, {"Mobile", 337, 16}, {"Server", 2729, 64}};
  // Each profile becomes a subkey of its own. "Mobile" gets NameCache 51 01 00 00 (337) and
  // PathCache 10 00 00 00 (16), typed as binary.
  for (const auto& tpl : templates) {
    RegKey* sub = Key(t, lm, cv + "\\FS Templates\\" + tpl.name);
    Dword(sub, "NameCache", tpl.name_cache, REG_BINARY);
    Dword(sub, "PathCache", tpl.path_cache, REG_BINARY);
  }
  k = Key(t, lm, "System\\CurrentControlSet\\Control\\FileSystem");
  // The same numbers as the "Desktop" template, which the default value above names. Change them
  // together.
  Dword(k, "NameCache", 677, REG_BINARY);
  Dword(k, "PathCache", 32, REG_BINARY);

  // Network transports: TCP/IP bound to the network card and to the dial-up adapter.
  k = Key(t, lm, "System\\CurrentControlSet\\Services\\Class\\NetTrans\\0000");
  Sz(k, "DriverDesc", "TCP/IP");
  // Kept as decimal text, not as a number, like the other network settings below.
  Sz(k, "MaxMTU", "1500");
  Sz(k, "DeviceVxDs", "vtcp.386,vip.386,vdhcp.386,vnbt.386");
  k = Key(t, lm, "System\\CurrentControlSet\\Services\\Class\\NetTrans\\0001");
  Sz(k, "DriverDesc", "NetBEUI");
  // The dial-up adapter's TCP/IP keeps the Windows default MTU.
  k = Key(t, lm, "System\\CurrentControlSet\\Services\\Class\\NetTrans\\0002");
  Sz(k, "DriverDesc", "TCP/IP");
  Sz(k, "DeviceVxDs", "vtcp.386,vip.386,vdhcp.386,vnbt.386");
  k = Key(t, lm, "System\\CurrentControlSet\\Services\\VxD\\VNETSUP");
  Sz(k, "StaticVxD", "vnetsup.vxd");
  Sz(k, "ComputerName", "SORBEK98");
  Sz(k, "Workgroup", "WORKGROUP");
  k = Key(t, lm, "System\\CurrentControlSet\\Services\\VxD\\MSTCP");
  Sz(k, "DefaultRcvWindow", "8760");
  Sz(k, "DefaultTTL", "32");
  Key(t, lm, "System\\CurrentControlSet\\Services\\VxD\\MSTCPParameters");
  k = Key(t, lm, "System\\CurrentControlSet\\ICSharing\\Settings\\General");
  Sz(k, "internetMTU", "1500");

  // The user's shell folders, in both the resolved and the user's own form.
  struct Folder {
    const char* name;
    const char* path;
  } folders[] = {
      {"AppData", "C:\\WINDOWS\\Application Data"},
      {"Cache", "C:\\WINDOWS\\Temporary Internet Files"},
      {"Cookies", "C:\\WINDOWS\\Cookies"},
      {"Desktop", "C:\\WINDOWS\\Desktop"},
      {"Favorites", "C:\\WINDOWS\\Favorites"},
      {"Fonts", "C:\\WINDOWS\\Fonts"},
      {"History", "C:\\WINDOWS\\History"},
      {"NetHood", "C:\\WINDOWS\\NetHood"},
      {"Personal", "C:\\My Documents"},
      {"PrintHood", "C:\\WINDOWS\\PrintHood"},
      {"Programs", "C:\\WINDOWS\\Start Menu\\Programs"},
      {"Recent", "C:\\WINDOWS\\Recent"},
      {"SendTo", "C:\\WINDOWS\\SendTo"},
      {"Start Menu", "C:\\WINDOWS\\Start Menu"},
      {"Startup", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp"},
      {"Templates", "C:\\WINDOWS\\ShellNew"},
  };
  // Both pointers are held while keys and values are added, so adding a sibling key must not move
  // an existing one.
  RegKey* shell = Key(t, cu, cv + "\\Explorer\\Shell Folders");
  RegKey* user_shell = Key(t, cu, cv + "\\Explorer\\User Shell Folders");
  for (const auto& f : folders) {
    Sz(shell, f.name, f.path);
    Sz(user_shell, f.name, f.path);
  }

  k = Key(t, cu, cv + "\\Run");
  k = Key(t, cu, cv + "\\RunOnce");
  Sz(k, "RegistryBackup", "C:\\WINDOWS\\SCANREGW.EXE /backup");
  Key(t, cu, cv + "\\RunOnceEx");
  Key(t, cu, cv + "\\RunServices");
  Key(t, cu, cv + "\\RunServicesOnce");

  k = Key(t, cu, "Control Panel\\Desktop");
  Sz(k, "Pattern", "(None)");
  Sz(k, "Wallpaper", "C:\\WINDOWS\\Clouds.bmp");
  Sz(k, "TileWallpaper", "0");
  Sz(k, "ScreenSaveActive", "1");
  for (const char* n : {"0", "1"}) {
    k = Key(t, cu,
            std::string("Software\\Microsoft\\Internet Explorer\\Desktop\\Components\\") + n);
    Dword(k, "Flags", 0x2002);
    // Component 0 gets About:Home and component 1 the Safemode.htt file. Both carry the same
    // flags, stored as 02 20 00 00.
    Sz(k, "Source", n[0] == '0' ? "About:Home" : "C:\\WINDOWS\\Web\\Safemode.htt");
  }
  k = Key(t, cu, "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current");
  Sz(k, "", "C:\\WINDOWS\\MEDIA\\The Microsoft Sound.wav");
  k = Key(t, cu, "Environment");
  Sz(k, "TEMP", "C:\\WINDOWS\\TEMP");
  return t;
}

}  // namespace sorbek::platform
