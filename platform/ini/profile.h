#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::platform {

// Where INI files are read from and written to. Paths are Windows paths ("C:\WINDOWS\WIN.INI").
class IniFileStore {
 public:
  enum class ReadResult { kOk, kMissing, kFailed };
  virtual ~IniFileStore() = default;
  virtual ReadResult Read(const std::string& path, std::string* bytes) = 0;
  virtual bool Write(const std::string& path, const std::string& bytes) = 0;
  // The Win32 error of the last failing call.
  virtual uint32_t LastError() const = 0;
};

// The Windows profile-string functions over INI files of a store. A file name without a
// folder lies in the Windows folder. A missing file reads as empty; a write creates it.
class ProfileStrings {
 public:
  ProfileStrings(IniFileStore& store, std::string windows_dir)
      : store_(store), windows_dir_(std::move(windows_dir)) {}

  // As GetPrivateProfileStringA: `section` null lists the section names, `key` null the keys
  // of the section (each name ends in NUL, the list in a second NUL); otherwise the value,
  // or `default_value` (null: empty; trailing blanks dropped) when there is none. Returns the
  // characters copied without the final NUL; a value cut to fit returns `size` - 1, a list
  // cut to fit `size` - 2.
  uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                   char* buffer, uint32_t size, const std::string& file);
  // As GetPrivateProfileIntA: the leading decimal number of the value, else the default.
  uint32_t GetPrivateProfileInt(const char* section, const char* key, int default_value,
                                const std::string& file);
  // As WritePrivateProfileStringA: sets the key; `value` null deletes the key, `key` null
  // deletes the whole section; all three null only flushes. Names or values that would break
  // the file's lines (line breaks, "=" in a key, "]" in a section name) are refused with
  // ERROR_INVALID_PARAMETER. A file that exists but cannot be read is never rewritten.
  bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                                 const std::string& file);

  // Conveniences.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& default_value, const std::string& file);
  std::vector<std::string> GetSectionNames(const std::string& file);
  std::vector<std::string> GetKeys(const std::string& section, const std::string& file);

  uint32_t LastError() const { return last_error_; }

 private:
  std::string FullPath(const std::string& file) const;

  IniFileStore& store_;
  std::string windows_dir_;
  uint32_t last_error_ = 0;
};

}  // namespace sorbek::platform
