#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sorbek::platform {
class Registry;
}

namespace sorbek::ui {

// Where the settings live: keys under HKEY_LOCAL_MACHINE, named by their full path
// ("Software\Quillmark\Sorbek6\Settings"). Every call answers false on any failure.
class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // A number stored as a 4-byte REG_DWORD; anything else reads as missing.
  virtual bool QueryDword(const std::string& key, const std::string& name, uint32_t* out) = 0;
  // A REG_SZ (or REG_EXPAND_SZ) value.
  virtual bool QueryString(const std::string& key, const std::string& name, std::string* out) = 0;
  virtual bool QueryBinary(const std::string& key, const std::string& name,
                           std::vector<uint8_t>* out) = 0;
  // The set calls create the key when it is missing.
  virtual bool SetDword(const std::string& key, const std::string& name, uint32_t value) = 0;
  virtual bool SetString(const std::string& key, const std::string& name,
                         const std::string& value) = 0;
  virtual bool SetBinary(const std::string& key, const std::string& name,
                         const std::vector<uint8_t>& bytes) = 0;
  virtual bool DeleteValue(const std::string& key, const std::string& name) = 0;
  // The value at `index` in the key's order, read with a name buffer of `name_chars`
  // characters (with the NUL) and a data buffer of `data_bytes`; fails when either is too
  // small, when the value is not a string, or past the last value.
  virtual bool EnumStringValue(const std::string& key, uint32_t index, uint32_t name_chars,
                               uint32_t data_bytes, std::string* name, std::string* data) = 0;
  virtual bool KeyExists(const std::string& key) = 0;
};

// The machine's registry (registry.reg of a machine folder).
class RegistryBackend : public SettingsBackend {
 public:
  explicit RegistryBackend(platform::Registry& registry) : reg_(registry) {}
  bool QueryDword(const std::string& key, const std::string& name, uint32_t* out) override;
  bool QueryString(const std::string& key, const std::string& name, std::string* out) override;
  bool QueryBinary(const std::string& key, const std::string& name,
                   std::vector<uint8_t>* out) override;
  bool SetDword(const std::string& key, const std::string& name, uint32_t value) override;
  bool SetString(const std::string& key, const std::string& name,
                 const std::string& value) override;
  bool SetBinary(const std::string& key, const std::string& name,
                 const std::vector<uint8_t>& bytes) override;
  bool DeleteValue(const std::string& key, const std::string& name) override;
  bool EnumStringValue(const std::string& key, uint32_t index, uint32_t name_chars,
                       uint32_t data_bytes, std::string* name, std::string* data) override;
  bool KeyExists(const std::string& key) override;

 private:
  platform::Registry& reg_;
};

// Settings held in memory only: a machine made on the fly around one image.
class MemoryBackend : public SettingsBackend {
 public:
  bool QueryDword(const std::string& key, const std::string& name, uint32_t* out) override;
  bool QueryString(const std::string& key, const std::string& name, std::string* out) override;
  bool QueryBinary(const std::string& key, const std::string& name,
                   std::vector<uint8_t>* out) override;
  bool SetDword(const std::string& key, const std::string& name, uint32_t value) override;
  bool SetString(const std::string& key, const std::string& name,
                 const std::string& value) override;
  bool SetBinary(const std::string& key, const std::string& name,
                 const std::vector<uint8_t>& bytes) override;
  bool DeleteValue(const std::string& key, const std::string& name) override;
  bool EnumStringValue(const std::string& key, uint32_t index, uint32_t name_chars,
                       uint32_t data_bytes, std::string* name, std::string* data) override;
  bool KeyExists(const std::string& key) override;

 private:
  enum class Kind { kDword, kString, kBinary };
  struct Value {
    std::string name;
    Kind kind;
    uint32_t dword = 0;
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // Keys by upper-cased path; values in the order they were made.
  std::map<std::string, std::vector<Value>> keys_;
  Value* Find(const std::string& key, const std::string& name);
  Value& Make(const std::string& key, const std::string& name);
};

}  // namespace sorbek::ui
