/*
 * Loads and stores the program's options, the list of excluded files and the date of each drive's
 * last optimisation through a `SettingsBackend`. A `GetSetting` call whose read fails takes the
 * default and writes it back, so loading can also change the store. `LoadSettings` fills `values`
 * and then rebuilds `ExcludedList`; the save methods update the value in memory and the store
 * together. The results of those writes are not checked, so the value in memory counts even when
 * the store refuses it.
 */
#include "ui/main/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/fatfs/file_system.h"
#include "platform/ini/profile.h"

namespace sorbek::ui {

namespace {

std::string UpperCase(std::string s) {
  // The cast to unsigned char is needed because `toupper` is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Writes eight fields, low byte first, as 16 bytes: the year 2024 is 0x07E8 and becomes E8 07.
std::vector<uint8_t> PackSystemTime(const SystemTime& t) {
  const uint16_t f[8] = {t.year, t.month,  t.day_of_week, t.day,
                         t.hour, t.minute, t.second,      t.milliseconds};
  std::vector<uint8_t> out;
  for (uint16_t v : f) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

bool UnpackSystemTime(const std::vector<uint8_t>& bytes, SystemTime* out) {
  // Any other length is refused and leaves `*out` as it was. The fields are not range-checked
  // here; `FormatLongDate` does that for month and day.
  if (bytes.size() != 16) return false;
  uint16_t f[8];
  for (int i = 0; i < 8; ++i) f[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  *out = SystemTime{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
  return true;
}

SystemTime LocalSystemTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // `tm_year` counts from 1900 and `tm_mon` from 0, while weekdays count from Sunday as 0 in both
  // layouts. `time` has whole seconds, so the milliseconds are 0.
  return SystemTime{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                    static_cast<uint16_t>(tm.tm_wday),        static_cast<uint16_t>(tm.tm_mday),
                    static_cast<uint16_t>(tm.tm_hour),        static_cast<uint16_t>(tm.tm_min),
                    static_cast<uint16_t>(tm.tm_sec),         0};
}

std::string FormatLongDate(const SystemTime& t) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  // The month test also guards the index into `kMonths`. The day is not compared with the length
  // of its month.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %02u %04u", kMonths[t.month - 1], unsigned(t.day),
                unsigned(t.year));
  return buf;
}

void Settings::GetSetting(const std::string& name, int16_t& target, int32_t fallback) {
  uint32_t v = 0;
  if (!backend_.QueryDword(kSettingsKey, name, &v)) {
    v = static_cast<uint32_t>(fallback);
    SetSetting(name, fallback);
  }
  // Only the low 16 bits count: 0xFFFFFFFF reads as -1, and 0x00010005 reads as 5.
  target = static_cast<int16_t>(v & 0xFFFF);
}

void Settings::GetSetting(const std::string& name, int32_t& target, int32_t fallback) {
  uint32_t v = 0;
  if (!backend_.QueryDword(kSettingsKey, name, &v)) {
    v = static_cast<uint32_t>(fallback);
    SetSetting(name, fallback);
  }
  target = static_cast<int32_t>(v);
}

void Settings::GetSetting(const std::string& name, bool& target, bool fallback) {
  uint32_t v = 0;
  if (!backend_.QueryDword(kSettingsKey, name, &v)) {
    // Stored as every Boolean is (1 or 0), so that the key reads the same whoever wrote it.
    v = fallback ? 1 : 0;
    SetSetting(name, fallback);
  }
  // Any number but 0 reads as true, although only 1 and 0 are written.
  target = v != 0;
}

void Settings::GetSetting(const std::string& name, std::string& target,
                          const std::string& fallback) {
  if (!backend_.QueryString(kSettingsKey, name, &target)) {
    target = fallback;
    SetSetting(name, target);
  }
}

bool Settings::SetSetting(const std::string& name, int16_t value) {
  // Sign extension stores -1 as 0xFFFFFFFF, which both integer overloads of `GetSetting` read back
  // as -1.
  return backend_.SetDword(kSettingsKey, name, static_cast<uint32_t>(int32_t(value)));
}

bool Settings::SetSetting(const std::string& name, int32_t value) {
  return backend_.SetDword(kSettingsKey, name, static_cast<uint32_t>(value));
}

bool Settings::SetSetting(const std::string& name, bool value) {
  return backend_.SetDword(kSettingsKey, name, value ? 1u : 0u);
}

bool Settings::SetSetting(const std::string& name, const std::string& value) {
  return backend_.SetString(kSettingsKey, name, value);
}

void Settings::LoadSettings(const LoadContext& context) {
  SettingsValues& v = values;
  // With a window the defaults come from its layout: a laid-out width of 600 gives 588. They are
  // stored if the value was missing.
  if (context.laid_out_width > 0) {
    GetSetting("Height", v.Height, context.min_window_height - 12);
    GetSetting("Width", v.Width, context.laid_out_width - 12);
  } else {
    // No window was laid out (the command line): its defaults would be sizes of nothing,
    // and the desktop program's first start would read them back.
    uint32_t stored = 0;
    v.Height = backend_.QueryDword(kSettingsKey, "Height", &stored) ? int32_t(stored) : 0;
    v.Width = backend_.QueryDword(kSettingsKey, "Width", &stored) ? int32_t(stored) : 0;
  }
  GetSetting("BigMegs", v.BigMegs, 5);
  GetSetting("NoHugeDefrag", v.NoHugeDefrag, false);
  GetSetting("DefragLim", v.DefragLim, 0);
  // During a swapfile stage few options are read. `Interval`, `Ignore` and `IgSig` are forced in
  // memory without touching the store, and the options not named here keep the values they had.
  if (context.SwapStage != 0) {
    // In other stages `TB` keeps its earlier value, and no default is stored for it.
    if (context.SwapStage == 4) GetSetting("TB", v.TB, false);
    if (!context.unattended_drive_job) GetSetting("BlockWrites", v.BlockWrites, false);
    GetSetting("Restore", v.Restore, false);
    v.Interval = -1;
    v.Ignore = true;
    v.IgSig = true;
    LoadExcludedList(true);
    return;
  }
  // The type of the target picks the overload, so `Interval` goes through the 16-bit one. Changing
  // a field's type in `SettingsValues` changes how it is read.
  GetSetting("TB", v.TB, false);
  GetSetting("WindowType", v.WindowType, 0);
  GetSetting("BatchDefrag", v.BatchDefrag, "");
  GetSetting("Interval", v.Interval, -1);
  GetSetting("Ignore", v.Ignore, true);
  GetSetting("AutoDefrag", v.AutoDefrag, "");
  GetSetting("BatchNow", v.BatchNow, false);
  GetSetting("BatchOff", v.BatchOff, false);
  GetSetting("SSD", v.SSD, "");
  GetSetting("IgSig", v.IgSig, true);
  if (!context.unattended_drive_job) GetSetting("BlockWrites", v.BlockWrites, false);
  GetSetting("Restore", v.Restore, false);
  GetSetting("Pattern", v.Pattern, "");
  GetSetting("Wallpaper", v.Wallpaper, "");
  GetSetting("Sound", v.Sound, "");
  GetSetting("Flags0", v.Flags0, 0);
  GetSetting("Flags1", v.Flags1, 0);
  GetSetting("VN", v.VN, false);
  GetSetting("load", v.load, "");
  GetSetting("run", v.run, "");
  LoadExcludedList(true);
}

std::string Settings::ShortUpperPath(const std::string& path) {
  // Drops whatever follows an embedded NUL; without one, `find` gives npos and the whole string is
  // kept.
  std::string p = path.substr(0, path.find('\0'));
  if (p.size() < 2) return "";
  // One trailing backslash goes, so "C:\TEMP\" and "C:\TEMP" compare equal, and "C:\" becomes
  // "C:".
  if (p.back() == '\\') p.pop_back();
  std::string short_form;
  // A path that no longer exists keeps its own spelling: it can only match itself.
  if (fs_ && fs_->GetShortPathName(p, &short_form)) p = short_form.substr(0, short_form.find('\0'));
  return UpperCase(p);
}

void Settings::LoadExcludedList(bool short_form) {
  // Cleared before the key is tested, so a missing key leaves an empty list and not the previous
  // one.
  ExcludedList.clear();
  ExcludedList.reserve(10);
  if (!backend_.KeyExists(kExcludedKey)) return;
  std::string name, data;
  for (uint32_t index = 0;; ++index) {
    // The first failure ends the list, be it the end of the key, a value that is not a string, or
    // one too long. Four characters include the NUL, so names up to "999" fit.
    if (!backend_.EnumStringValue(kExcludedKey, index, 4, 260, &name, &data)) break;
    ExcludedList.push_back(short_form ? ShortUpperPath(data) : data);
  }
  ExcludedList.shrink_to_fit();
}

void Settings::StoreExcludedList(const std::vector<std::string>& lines) {
  // The limits are far larger than those used for loading, so entries too long to load are still
  // deleted. A refused deletion ends the loop, which would otherwise meet the same value forever.
  std::string name, data;
  // Always the first value: each deletion moves the next one to index 0.
  while (backend_.EnumStringValue(kExcludedKey, 0, 4096, 65536, &name, &data) &&
         backend_.DeleteValue(kExcludedKey, name)) {
  }
  for (size_t i = 0; i < lines.size(); ++i)
    backend_.SetString(kExcludedKey, std::to_string(i), lines[i]);
  // The store holds the lines as given; only the list in memory is shortened and upper-cased.
  LoadExcludedList(true);
}

void Settings::SaveWindowSize(bool unattended, int32_t height, int32_t width) {
  if (unattended) return;
  // Zero means that there is no size to save, so the stored one stays.
  if (height != 0) {
    values.Height = height;
    SetSetting("Height", height);
  }
  if (width != 0) {
    values.Width = width;
    SetSetting("Width", width);
  }
}

int32_t Settings::SaveNumberBox(const std::string& name, std::string& box_text) {
  // The number at the start of the box, as a text box's value reads.
  const char* s = box_text.c_str();
  while (*s == ' ') ++s;
  // Text without a leading number gives 0, and `strtoll` saturates on overflow, so the clamp
  // covers both: "12abc" gives 12, "-5" gives 0 and "5000" gives 999.
  long long n = std::strtoll(s, nullptr, 10);
  int32_t value = static_cast<int32_t>(std::clamp<long long>(n, 0, 999));
  box_text = std::to_string(value);
  SetSetting(name, value);
  return value;
}

void Settings::SaveCheckBox(const std::string& name, bool ticked, bool& flag) {
  flag = ticked;
  SetSetting(name, flag);
}

std::string Settings::ReadLastOptimize(const std::string& drive) {
  if (drive.empty()) return "";
  std::vector<uint8_t> bytes;
  // The value is named by the first character alone, so "C:" and "C:\" share the record "C". A
  // missing record, one of the wrong length or one with a month or day out of range gives an empty
  // string.
  if (!backend_.QueryBinary(kLastOptimizeKey, std::string(1, drive[0]), &bytes)) return "";
  SystemTime t;
  if (!UnpackSystemTime(bytes, &t)) return "";
  return FormatLongDate(t);
}

bool Settings::WriteLastOptimize(const std::string& drive) {
  if (drive.empty()) return false;
  // The time source set by `SetTimeSource` goes first; without one the local clock is used.
  SystemTime t = now_ ? now_() : LocalSystemTime();
  return backend_.SetBinary(kLastOptimizeKey, std::string(1, drive[0]), PackSystemTime(t));
}

std::string ReadIniString(platform::ProfileStrings& profiles, const std::string& file,
                          const std::string& section, const std::string& key) {
  char buffer[256] = {};
  uint32_t n = profiles.GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer,
                                                sizeof buffer, file);
  // The length comes from the returned count, so a missing entry gives an empty string through the
  // "" default.
  return std::string(buffer, n);
}

}  // namespace sorbek::ui
