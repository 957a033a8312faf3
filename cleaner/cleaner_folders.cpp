/*
 * Works out which folders the cleaner may list and delete from, and where the URL cache indexes
 * lie. Each candidate comes from the registry, the machine's running state or a usual place under
 * the Windows folder, then passes through ShortUpperPath, which empties it when the folder cannot
 * be found. Temporary folders that coincide with the Windows or system folder are dropped, so the
 * order matters: those two are found first. The index folders are derived last from the results.
 */
#include "cleaner/cleaner_folders.h"

#include <cctype>

#include "platform/registry/registry.h"
#include "platform/running_state.h"

namespace sorbek::cleaner {

using namespace platform::win32;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A missing registry, key or value all give an empty string, which the callers take as "not set".
std::string RegistryString(platform::Registry* registry, HKEY root, const std::string& key,
                           const std::string& name) {
  std::string value;
  if (!registry) return value;
  HKEY h{};
  if (registry->RegOpenKeyEx(root, key, 0, KEY_READ, &h) != 0) return value;
  registry->QueryString(h, name, &value);
  registry->RegCloseKey(h);
  return value;
}

// Compares without regard to case or trailing backslashes, so "C:\WINDOWS\" equals "c:\windows".
bool SameFolder(const std::string& a, const std::string& b) {
  auto strip = [](std::string s) {
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return Upper(s);
  };
  return strip(a) == strip(b);
}

}  // namespace

std::string ShortUpperPath(platform::FileSystem& fs, std::string path) {
  path = path.substr(0, path.find('\0'));
  // "C:\TEMP\" loses its backslash, but "C:\" with its 3 characters keeps it, as "C:" would no
  // longer name the root.
  if (!path.empty() && path.back() == '\\' && path.size() > 3) path.pop_back();
  if (path.size() < 2) return "";
  std::string out;
  if (!fs.GetShortPathName(path, &out)) return "";
  return Upper(out);
}

CleanerFolders FindCleanerFolders(platform::FileSystem& fs, platform::Registry* registry,
                                  const platform::Machine& machine) {
  CleanerFolders f;
  const std::string cv = "Software\\Microsoft\\Windows\\CurrentVersion";
  const std::string shell = cv + "\\Explorer\\Shell Folders";
  const std::string windows = machine.WindowsDir();
  auto special = [&](const char* name, const std::string& fallback) {
    std::string v = RegistryString(registry, HKEY_CURRENT_USER, shell, name);
    return v.empty() ? fallback : v;
  };
  f.windows = ShortUpperPath(fs, windows);
  f.system = ShortUpperPath(fs, machine.SystemDir());

  // The temporary folder the machine's boot set (TMP, else TEMP), as the main window
  // finds it; the one machine.ini names when the machine has no running state.
  std::string temp;
  platform::RunningState state;
  std::string error;
  if (!machine.Folder().empty() && platform::RunningState::Load(machine.Folder(), &state, &error))
    temp = state.TempFolder();
  if (temp.empty()) temp = machine.TempDir();
  f.temp = ShortUpperPath(fs, temp);
  // The length test counts the backslash added below: "C:\" gives 3 + 1 = 4 and is refused, so a
  // drive's root is never the temporary folder, while "C:\T" gives 5 and passes.
  if (f.temp.empty() || SameFolder(f.temp, f.windows) || SameFolder(f.temp, f.system) ||
      f.temp.size() + 1 < 5)
    f.temp.clear();
  else
    f.temp += "\\";

  f.cookies = ShortUpperPath(fs, special("Cookies", windows + "\\Cookies"));
  if (!f.cookies.empty()) f.cookies += "\\";
  std::string activex =
      RegistryString(registry, HKEY_LOCAL_MACHINE, cv + "\\Internet Settings", "ActiveXCache");
  // The usual place is used only without a registry. With one that lacks the value, the path stays
  // empty and so does the folder.
  if (!registry) activex = windows + "\\Downloaded Program Files";
  f.downloaded = ShortUpperPath(fs, activex);
  f.history = ShortUpperPath(fs, special("History", windows + "\\History"));
  f.temp_internet = ShortUpperPath(fs, special("Cache", windows + "\\Temporary Internet Files"));
  // Compared before the trailing backslash goes on, and before the index folders are derived, so a
  // refused folder adds no index folder either.
  if (SameFolder(f.temp_internet, f.downloaded) || SameFolder(f.temp_internet, f.system) ||
      SameFolder(f.temp_internet, f.windows))
    f.temp_internet.clear();
  if (!f.temp_internet.empty()) f.temp_internet += "\\";

  // MSIE 5 keeps its indexes in Content.IE5 and History.IE5; MSIE 4 in the folders.
  auto container = [&](const std::string& folder, const char* ie5) {
    if (folder.empty()) return;
    std::string base = folder.back() == '\\' ? folder : folder + "\\";
    const std::string inner = ShortUpperPath(fs, base + ie5);
    // The inner folder is taken only when it holds an index.dat; otherwise the index is looked for
    // in the folder itself.
    if (!inner.empty() && fs.GetFileAttributes(inner + "\\index.dat") != kInvalidFileAttributes)
      base = inner + "\\";
    f.url_containers.push_back(base);
  };
  container(f.temp_internet, "Content.IE5");
  container(f.cookies, "");
  container(f.history, "History.IE5");
  return f;
}

}  // namespace sorbek::cleaner
