/*
 * Carries out the Win32 profile-string calls on IniText, with a store that supplies and takes
 * whole files. A call that needs the file reads and parses it afresh, as nothing is cached; a
 * write edits the parsed lines and hands back the full text only if something changed.
 * GetPrivateProfileString and WritePrivateProfileString reset last_error_, while GetSectionNames
 * and GetKeys leave it alone.
 */
#include "platform/ini/profile.h"

#include <algorithm>
#include <cstring>

#include "platform/ini/ini_text.h"

namespace sorbek::platform {

namespace {

constexpr uint32_t kErrorInvalidParameter = 87;

// Copies a NUL-separated list, ending in a second NUL, cut to fit as Windows does.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  uint32_t pos = 0;
  for (const auto& n : names) {
    if (pos + n.size() + 2 > size) {
      uint32_t room = size - 2 - pos;
      std::memcpy(buffer + pos, n.data(), room);
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::memcpy(buffer + pos, n.data(), n.size());
    pos += static_cast<uint32_t>(n.size());
    buffer[pos++] = 0;
  }
  // The second NUL after the last name's own: "a" and "b" fill five bytes and return 4. With no
  // names it is the sole byte written.
  buffer[pos] = 0;
  return pos == 0 ? 0 : pos;
}

uint32_t CopyText(const std::string& s, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  // One byte is kept for the NUL: "hello" into a size of 4 gives "hel" and returns 3. Size 0 has
  // left above, so `size - 1` cannot wrap.
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), size - 1));
  std::memcpy(buffer, s.data(), n);
  buffer[n] = 0;
  return n;
}

}  // namespace

std::string ProfileStrings::FullPath(const std::string& file) const {
  // A separator or colon anywhere makes it a path, used as it stands: "sub\a.ini" is not put under
  // the Windows folder, "win.ini" is.
  if (file.find_first_of("\\/:") != std::string::npos) return file;
  return windows_dir_ + "\\" + file;
}

uint32_t ProfileStrings::GetPrivateProfileString(const char* section, const char* key,
                                                 const char* default_value, char* buffer,
                                                 uint32_t size, const std::string& file) {
  last_error_ = 0;
  std::string bytes;
  IniText text;
  switch (store_.Read(FullPath(file), &bytes)) {
    case IniFileStore::ReadResult::kOk:
      text = IniText::Parse(bytes);
      break;
    case IniFileStore::ReadResult::kMissing:
    case IniFileStore::ReadResult::kFailed:
      // The lookup goes on with an empty text, so the caller gets the default or an empty list and
      // can learn the cause from LastError.
      last_error_ = store_.LastError();
      break;
  }
  // The null tests must come before Get, as a string_view cannot be made from a null pointer.
  if (!section) return CopyList(text.Sections(), buffer, size);
  if (!key) return CopyList(text.Keys(section).value_or(std::vector<std::string>{}), buffer, size);
  if (auto v = text.Get(section, key)) return CopyText(*v, buffer, size);
  std::string def = default_value ? default_value : "";
  while (!def.empty() && def.back() == ' ') def.pop_back();
  return CopyText(def, buffer, size);
}

uint32_t ProfileStrings::GetPrivateProfileInt(const char* section, const char* key,
                                              int default_value, const std::string& file) {
  if (!section || !key) return static_cast<uint32_t>(default_value);
  // A missing key comes back as an empty string, which then fails the digit test and gives the
  // default.
  std::string v = GetString(section, key, "", file);
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  if (i >= v.size() || v[i] < '0' || v[i] > '9') return static_cast<uint32_t>(default_value);
  uint32_t n = 0;
  // Unsigned arithmetic wraps instead of overflowing; "12abc" gives 12 and "-5" gives 4294967291.
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + uint32_t(v[i] - '0');
  return negative ? 0u - n : n;
}

bool ProfileStrings::WritePrivateProfileString(const char* section, const char* key,
                                               const char* value, const std::string& file) {
  last_error_ = 0;
  if (!section) {
    if (key || value) {
      last_error_ = kErrorInvalidParameter;
      return false;
    }
    return true;  // every write is already in the file
  }
  // Checked before the file is read, because IniText::Set writes what it is given.
  if (!IsWritableIniSection(section) || (key && !IsWritableIniKey(key)) ||
      (key && value && !IsWritableIniValue(value))) {
    last_error_ = kErrorInvalidParameter;
    return false;
  }
  const std::string path = FullPath(file);
  std::string bytes;
  IniText text;
  switch (store_.Read(path, &bytes)) {
    case IniFileStore::ReadResult::kOk:
      text = IniText::Parse(bytes);
      break;
    case IniFileStore::ReadResult::kMissing:
      // The text stays empty: a set then creates the file, while a delete changes nothing and
      // creates none.
      break;
    case IniFileStore::ReadResult::kFailed:
      last_error_ = store_.LastError();
      // Going on with an empty text would replace the whole file by the one new entry.
      return false;
  }
  bool changed;
  if (!key)
    changed = text.DeleteSection(section);
  else if (!value)
    changed = text.DeleteKey(section, key);
  else
    changed = text.Set(section, key, value);
  // Deleting what is not there, or setting an equal value, succeeds without a write.
  if (!changed) return true;
  if (!store_.Write(path, text.Serialize())) {
    last_error_ = store_.LastError();
    return false;
  }
  return true;
}

std::string ProfileStrings::GetString(const std::string& section, const std::string& key,
                                      const std::string& default_value, const std::string& file) {
  // Bounds the result: a longer value is cut to 65535 characters.
  std::vector<char> buf(65536);
  uint32_t n = GetPrivateProfileString(section.c_str(), key.c_str(), default_value.c_str(),
                                       buf.data(), static_cast<uint32_t>(buf.size()), file);
  return std::string(buf.data(), n);
}

std::vector<std::string> ProfileStrings::GetSectionNames(const std::string& file) {
  std::string bytes;
  if (store_.Read(FullPath(file), &bytes) != IniFileStore::ReadResult::kOk) return {};
  return IniText::Parse(bytes).Sections();
}

std::vector<std::string> ProfileStrings::GetKeys(const std::string& section,
                                                 const std::string& file) {
  std::string bytes;
  if (store_.Read(FullPath(file), &bytes) != IniFileStore::ReadResult::kOk) return {};
  return IniText::Parse(bytes).Keys(section).value_or(std::vector<std::string>{});
}

}  // namespace sorbek::platform
