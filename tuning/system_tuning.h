#pragma once
#include <string>
#include <vector>

#include "platform/ini/profile.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"

namespace sorbek::tuning {

inline constexpr const char* kTemplatesKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\FS Templates";
inline constexpr const char* kUnloadDllKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AlwaysUnloadDll";
inline constexpr const char* kSwapSection = "386Enh";
inline constexpr const char* kConservativeSwapEntry = "ConservativeSwapfileUsage";

// The ranges of the file-name and path caches, as the page's scroll bars allow them.
inline constexpr int kNamesMin = 337, kNamesMax = 2729;
inline constexpr int kPathsMin = 16, kPathsMax = 64;

// Profiles of the cache combo: 0 Custom, 1 Desktop, 2 Mobile, 3 Server, 4 a template of
// another name found in force.
enum ProfileIndex { kCustom = 0, kDesktop = 1, kMobile = 2, kServer = 3, kForeign = 4 };

// Where the machine keeps the swap settings.
struct SystemIni {
  platform::ProfileStrings* profiles = nullptr;
  std::string file;  // the Windows path of SYSTEM.INI
};

// What the system tuneup page shows and edits.
struct SystemTuning {
  bool unload_dlls = false;
  bool conservative_swap = false;
  bool conservative_swap_allowed = true;  // not on Windows 95
  std::vector<std::string> profiles{"Custom", "Desktop", "Mobile", "Server"};
  int selected = -1;
  std::string names_text, paths_text;
  bool numbers_editable = false;

  std::string SelectedName() const {
    return selected >= 0 && selected < int(profiles.size()) ? profiles[selected] : "";
  }
};

// Reads the machine's settings into `out`. With `prepare_custom` the "Custom" template is
// made ready for writing, as opening the page does. False: the registry could not be used.
bool ShowSystemTuning(platform::Registry& reg, const SystemIni& ini, const platform::VersionInfo& v,
                      bool prepare_custom, SystemTuning* out);

// Selects profile `index` and shows its cache sizes.
void SelectCacheProfile(platform::Registry& reg, int index, SystemTuning* t);

enum class SystemApplyResult {
  kDone,
  kEmptyName,      // no profile named: the first two settings are written, nothing else
  kOutOfRange,     // a cache size was set to its limit in the page; the page stays open
  kRegistryError,  // nothing was changed
};

// Writes the page: the DLL value and the swap entry, the cache sizes of a Custom or foreign
// template, and the profile in force. The registry is changed at once as a whole; when the
// registry cannot be saved, SYSTEM.INI is put back as it was.
SystemApplyResult ApplySystemTuning(platform::Registry& reg, const SystemIni& ini, SystemTuning* t);

}  // namespace sorbek::tuning
