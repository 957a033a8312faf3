/*
 * Loads, edits and saves a page of system settings: a DLL flag in the registry, a swap entry in
 * SYSTEM.INI, and the file system template in force with its two cache sizes. ShowSystemTuning
 * fills a SystemTuning from the machine and calls SelectCacheProfile to turn one template's sizes
 * into text. ApplySystemTuning takes the same structure back and may correct that text. Loading
 * and saving meet in the default value of the templates key, which holds the name of the profile
 * in force.
 */
#include "tuning/system_tuning.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace sorbek::tuning {

using namespace platform::win32;

namespace {

std::string ReadIni(const SystemIni& ini, const char* section, const char* key) {
  char buffer[256] = {};
  uint32_t n =
      ini.profiles->GetPrivateProfileString(section, key, "", buffer, sizeof buffer, ini.file);
  return std::string(buffer, n);
}

// ReadIni gives "" both for a missing entry and for an empty one, so presence is asked separately;
// undoing a write depends on the difference.
bool HasEntry(const SystemIni& ini, const char* section, const char* key) {
  for (const auto& k : ini.profiles->GetKeys(section, ini.file))
    if (k == key) return true;
  return false;
}

// The number a text starts with; 0 when it starts with none.
long long LeadingNumber(const std::string& text) {
  // Text after the digits is ignored: " 700 files" gives 700. A number too big for long long
  // saturates in strtoll, so it still fails the caller's range check.
  const char* s = text.c_str();
  while (*s == ' ') ++s;
  return std::strtoll(s, nullptr, 10);
}

// A cache size: read as any 4-byte value, written in the form the template already uses
// (Windows keeps these as 4 binary bytes).
LONG WriteCacheValue(platform::Registry& reg, HKEY key, const char* name, DWORD value) {
  DWORD type = REG_BINARY;
  if (reg.RegQueryValueEx(key, name, &type, nullptr, nullptr) != ERROR_SUCCESS) type = REG_BINARY;
  if (type == REG_DWORD) return reg.SetDword(key, name, value);
  // Lowest byte first, as a DWORD lies in memory: 677 (0x2A5) becomes A5 02 00 00.
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
  return reg.RegSetValueEx(key, name, REG_BINARY, bytes, 4);
}

}  // namespace

bool ShowSystemTuning(platform::Registry& reg, const SystemIni& ini, const platform::VersionInfo& v,
                      bool prepare_custom, SystemTuning* out) {
  SystemTuning& t = *out;
  // Starting from a fresh structure drops a foreign name that an earlier load appended to the
  // profile list.
  t = SystemTuning{};
  HKEY key{};
  if (reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUnloadDllKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::string value;
    t.unload_dlls = reg.QueryString(key, "", &value) == ERROR_SUCCESS && value == "1";
    reg.RegCloseKey(key);
  }
  t.conservative_swap_allowed = v.major > 4 || (v.major == 4 && v.minor >= 10);
  if (t.conservative_swap_allowed)
    t.conservative_swap = ReadIni(ini, kSwapSection, kConservativeSwapEntry) == "1";

  // This comes before the templates key is read, and it sets the description of "Custom" again on
  // each such call.
  if (prepare_custom) {
    if (reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kTemplatesKey) + "\\Custom", 0,
                           KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
      return false;
    LONG r = reg.SetString(key, "", "Custom settings");
    reg.RegCloseKey(key);
    if (r != ERROR_SUCCESS) return false;
  }
  const LONG opened = reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTemplatesKey, 0, KEY_READ, &key);
  // A missing key is a normal state: selected stays -1 and both size texts stay empty.
  if (opened == ERROR_FILE_NOT_FOUND) return true;  // no profile in force
  if (opened != ERROR_SUCCESS) return false;
  std::string in_force;
  const bool read = reg.QueryString(key, "", &in_force) == ERROR_SUCCESS;
  reg.RegCloseKey(key);
  if (!read) return true;  // nothing selected
  int index = kForeign;
  for (int i = kCustom; i <= kServer; ++i)
    if (in_force == t.profiles[i]) index = i;
  // The list holds four names at this point, so the appended one lands at index 4, which is
  // kForeign.
  if (index == kForeign) t.profiles.push_back(in_force);
  SelectCacheProfile(reg, index, &t);
  return true;
}

void SelectCacheProfile(platform::Registry& reg, int index, SystemTuning* t) {
  t->selected = index;
  t->names_text.clear();
  t->paths_text.clear();
  t->numbers_editable = index == kCustom || index == kForeign;
  const std::string name = t->SelectedName();
  if (name.empty()) return;
  // Defaults for a template that lacks a key or a value. Each size is replaced on its own, so a
  // stored NameCache can appear beside a default PathCache.
  DWORD names = index == kDesktop ? 677 : kNamesMin;
  DWORD paths = index == kDesktop ? 32 : kPathsMin;
  HKEY key{};
  if (reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kTemplatesKey) + "\\" + name, 0, KEY_READ,
                       &key) == ERROR_SUCCESS) {
    DWORD v = 0;
    if (reg.QueryDword(key, "NameCache", &v) == ERROR_SUCCESS) names = v;
    if (reg.QueryDword(key, "PathCache", &v) == ERROR_SUCCESS) paths = v;
    reg.RegCloseKey(key);
  }
  t->names_text = std::to_string(names);
  t->paths_text = std::to_string(paths);
}

SystemApplyResult ApplySystemTuning(platform::Registry& reg, const SystemIni& ini,
                                    SystemTuning* t) {
  // Every registry change is made in memory and saved once, at the end; SYSTEM.INI is
  // written right before that save and put back when the save fails. A kill leaves the old
  // registry or the new one, never a part of the change.
  if (reg.BeginChanges() != ERROR_SUCCESS) return SystemApplyResult::kRegistryError;
  // For failures up to and including the SYSTEM.INI write: the pending registry changes are
  // dropped, and the file needs no undoing yet.
  auto fail = [&] {
    reg.AbortChanges();
    return SystemApplyResult::kRegistryError;
  };
  HKEY key{};
  if (reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, kUnloadDllKey, 0, KEY_ALL_ACCESS, &key, nullptr) !=
      ERROR_SUCCESS)
    return fail();
  LONG r = reg.SetString(key, "", t->unload_dlls ? "1" : "0");
  reg.RegCloseKey(key);
  if (r != ERROR_SUCCESS) return fail();

  SystemApplyResult result = SystemApplyResult::kDone;
  const std::string name = t->SelectedName();
  // Cleared when the name is empty or a size is out of range. The code still runs on to the
  // commit, so the DLL flag and the swap entry are saved even then, and the result tells the
  // caller about the rest.
  bool set_profile = true;
  // Desktop, Mobile and Server are selected by name alone; their stored sizes are not written.
  if (t->selected != kDesktop && t->selected != kMobile && t->selected != kServer) {
    if (name.empty()) {
      result = SystemApplyResult::kEmptyName;
      set_profile = false;
    } else {
      // The "Custom" template is made when it is first used, with its description.
      if (t->selected == kCustom) {
        if (reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kTemplatesKey) + "\\Custom", 0,
                               KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
          return fail();
        std::string description;
        // An existing description is kept; the text is written when none can be read.
        r = reg.QueryString(key, "", &description) == ERROR_SUCCESS
                ? ERROR_SUCCESS
                : reg.SetString(key, "", "Custom settings");
        reg.RegCloseKey(key);
        if (r != ERROR_SUCCESS) return fail();
      }
      if (reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(kTemplatesKey) + "\\" + name, 0,
                           KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return fail();
      struct Size {
        std::string* text;
        const char* value;
        int min, max;
      } sizes[] = {{&t->names_text, "NameCache", kNamesMin, kNamesMax},
                   {&t->paths_text, "PathCache", kPathsMin, kPathsMax}};
      std::vector<std::pair<const char*, DWORD>> values;
      // Both sizes are checked before either is written, so a bad path count cannot leave a new
      // name count behind. With "3000" for the names, the text becomes "2729", the loop stops
      // there and the path count is not looked at.
      for (const Size& s : sizes) {
        const long long n = LeadingNumber(*s.text);
        if (n < s.min || n > s.max) {
          *s.text = std::to_string(n < s.min ? s.min : s.max);
          result = SystemApplyResult::kOutOfRange;
          set_profile = false;
          break;
        }
        values.emplace_back(s.value, static_cast<DWORD>(n));
      }
      if (set_profile)
        for (const auto& [value, n] : values)
          if (WriteCacheValue(reg, key, value, n) != ERROR_SUCCESS) {
            reg.RegCloseKey(key);
            return fail();
          }
      reg.RegCloseKey(key);
    }
  }
  if (set_profile) {
    if (reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTemplatesKey, 0, KEY_ALL_ACCESS, &key, nullptr) !=
        ERROR_SUCCESS)
      return fail();
    r = reg.SetString(key, "", name);
    reg.RegCloseKey(key);
    if (r != ERROR_SUCCESS) return fail();
  }

  // The old state is taken before the write, because a failed commit has to restore it.
  const bool had_entry = HasEntry(ini, kSwapSection, kConservativeSwapEntry);
  const std::string old_entry = ReadIni(ini, kSwapSection, kConservativeSwapEntry);
  const bool conservative = t->conservative_swap && t->conservative_swap_allowed;
  bool ini_written = false;
  // Writes when presence and wish differ, or when the entry is wanted but holds something other
  // than "1". An entry of "0" with the box set is rewritten as "1"; with the box clear it is
  // removed, since a null value deletes an entry.
  if (had_entry != conservative || (conservative && old_entry != "1")) {
    if (!ini.profiles->WritePrivateProfileString(kSwapSection, kConservativeSwapEntry,
                                                 conservative ? "1" : nullptr, ini.file))
      return fail();
    ini_written = true;
  }
  if (reg.CommitChanges() == ERROR_SUCCESS) return result;
  // Puts back the old text, or deletes the entry when there was none before.
  if (ini_written)
    ini.profiles->WritePrivateProfileString(kSwapSection, kConservativeSwapEntry,
                                            had_entry ? old_entry.c_str() : nullptr, ini.file);
  return SystemApplyResult::kRegistryError;
}

}  // namespace sorbek::tuning
