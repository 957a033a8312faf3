#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ui/main/settings_backend.h"

namespace sorbek::platform {
class FileSystem;
class ProfileStrings;
}  // namespace sorbek::platform

namespace sorbek::ui {

inline constexpr const char* kSettingsKey = "Software\\Quillmark\\Sorbek6\\Settings";
inline constexpr const char* kExcludedKey = "Software\\Quillmark\\Sorbek6\\Settings\\Excluded";
inline constexpr const char* kLastOptimizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\LastOptimize";

// The program's options, as `LoadSettings` leaves them. Integer values are 16-bit, Long
// values 32-bit.
struct SettingsValues {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t BigMegs = 5;
  bool NoHugeDefrag = false;
  int32_t DefragLim = 0;
  bool TB = false;
  int32_t WindowType = 0;
  std::string BatchDefrag;
  int16_t Interval = -1;
  bool Ignore = true;
  std::string AutoDefrag;
  bool BatchNow = false;
  bool BatchOff = false;
  std::string SSD;
  bool IgSig = true;
  bool BlockWrites = false;
  bool Restore = false;
  int16_t MapType = 0;
  std::string Pattern;
  std::string Wallpaper;
  std::string Sound;
  int32_t Flags0 = 0;
  int32_t Flags1 = 0;
  bool VN = false;
  std::string load;
  std::string run;
};

// What `LoadSettings` needs of the program around it.
struct LoadContext {
  int32_t min_window_height = 0;  // the main window's minimum height at that moment
  int32_t laid_out_width = 0;     // the laid-out window width
  int SwapStage = 0;
  // Started for an unattended job with a drive argument: `BlockWrites` is not read.
  bool unattended_drive_job = false;
};

// A local date and time in the 16-byte system-time layout.
struct SystemTime {
  uint16_t year = 0, month = 0, day_of_week = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};
std::vector<uint8_t> PackSystemTime(const SystemTime& t);
bool UnpackSystemTime(const std::vector<uint8_t>& bytes, SystemTime* out);
SystemTime LocalSystemTime();
// "MMMM dd yyyy": "March 05 2024"; empty for a month out of range.
std::string FormatLongDate(const SystemTime& t);

// The settings store: typed reads that fill in and store missing defaults, the excluded
// files, and the per-drive record of the last optimisation.
class Settings {
 public:
  explicit Settings(SettingsBackend& backend) : backend_(backend) {}

  // Short paths of the excluded list come from here; without it the path is only
  // upper-cased.
  void SetFileSystem(platform::FileSystem* fs) { fs_ = fs; }
  // The clock of `WriteLastOptimize`.
  void SetTimeSource(std::function<SystemTime()> now) { now_ = std::move(now); }

  SettingsValues values;
  std::vector<std::string> ExcludedList;  // 0-based here; the table's entry i is [i - 1]

  // Reading rules: a missing or unreadable value takes the default, which is stored.
  void GetSetting(const std::string& name, int16_t& target, int32_t fallback);
  void GetSetting(const std::string& name, int32_t& target, int32_t fallback);
  void GetSetting(const std::string& name, bool& target, bool fallback);
  void GetSetting(const std::string& name, std::string& target, const std::string& fallback);
  // Storage rules: numbers as REG_DWORD (Integer sign-extended), Booleans as 1 and 0,
  // strings as REG_SZ. False when the store refused the value.
  bool SetSetting(const std::string& name, int16_t value);
  bool SetSetting(const std::string& name, int32_t value);
  bool SetSetting(const std::string& name, bool value);
  bool SetSetting(const std::string& name, const std::string& value);
  bool SetSetting(const std::string& name, const char* value) {
    return SetSetting(name, std::string(value));
  }

  void LoadSettings(const LoadContext& context);
  // `MapType`, read once at start and not by `LoadSettings`.
  void LoadMapType() { GetSetting("MapType", values.MapType, 0); }

  void LoadExcludedList(bool short_form);
  // Replaces the stored list by `lines` and loads it again in short form.
  void StoreExcludedList(const std::vector<std::string>& lines);
  std::string ShortUpperPath(const std::string& path);

  // Stores `Height` and `Width` when not zero; nothing during an unattended job.
  void SaveWindowSize(bool unattended, int32_t height, int32_t width);
  // The box's number limited to 0..999, written back as plain digits, stored as Long.
  int32_t SaveNumberBox(const std::string& name, std::string& box_text);
  void SaveCheckBox(const std::string& name, bool ticked, bool& flag);

  std::string ReadLastOptimize(const std::string& drive);
  bool WriteLastOptimize(const std::string& drive);

 private:
  SettingsBackend& backend_;
  platform::FileSystem* fs_ = nullptr;
  std::function<SystemTime()> now_;
};

// The entry of an INI file (empty when missing; at most 255 characters).
std::string ReadIniString(platform::ProfileStrings& profiles, const std::string& file,
                          const std::string& section, const std::string& key);

}  // namespace sorbek::ui
