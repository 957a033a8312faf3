/*
 * Stores named numbers, strings and byte blocks under key paths, either in the registry below
 * HKEY_LOCAL_MACHINE or in memory. The registry side opens the key afresh for each call and closes
 * it on return, so no handle outlives a call. The memory side keeps a list of typed values per key
 * and follows the same conventions: names ignore case, setting a value creates its key, and
 * reading a number or string of another type fails. Failures come back as false, without the
 * reason.
 */
#include "ui/main/settings_backend.h"

#include <algorithm>
#include <cctype>

#include "platform/registry/registry.h"

namespace sorbek::ui {

using namespace platform::win32;

namespace {

// Opens a key of HKEY_LOCAL_MACHINE and closes it when the scope ends.
class KeyHandle {
 public:
  KeyHandle(platform::Registry& reg, const std::string& path, REGSAM sam, bool create) : reg_(reg) {
    // `RegCreateKeyEx` opens the key if it exists and creates it if not. A constructor returns
    // nothing, so callers must test `Open` before they use `Key`.
    LONG rc = create ? reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, sam, &key_, nullptr)
                     : reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, sam, &key_);
    open_ = rc == ERROR_SUCCESS;
  }
  ~KeyHandle() {
    // A key that failed to open has no handle to close.
    if (open_) reg_.RegCloseKey(key_);
  }
  bool Open() const { return open_; }
  HKEY Key() const { return key_; }

 private:
  platform::Registry& reg_;
  HKEY key_{};
  bool open_ = false;
};

std::string Upper(std::string s) {
  // `toupper` needs a value in the range of unsigned char, so the cast keeps negative char values
  // away from it.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool RegistryBackend::QueryDword(const std::string& key, const std::string& name, uint32_t* out) {
  KeyHandle k(reg_, key, KEY_QUERY_VALUE, false);
  if (!k.Open()) return false;
  // The size goes in as the room in `data` and comes back as the size of the value; a value longer
  // than 4 bytes makes the query fail.
  DWORD type = 0, size = 4;
  uint8_t data[4] = {};
  if (reg_.RegQueryValueEx(k.Key(), name, &type, data, &size) != ERROR_SUCCESS) return false;
  // A value of another type counts as missing, and `*out` stays unchanged. The bytes are joined
  // low byte first: 05 00 00 00 gives 5.
  if (type != REG_DWORD || size != 4) return false;
  *out = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
         uint32_t(data[3]) << 24;
  return true;
}

bool RegistryBackend::QueryString(const std::string& key, const std::string& name,
                                  std::string* out) {
  KeyHandle k(reg_, key, KEY_QUERY_VALUE, false);
  if (!k.Open()) return false;
  DWORD type = 0;
  // The first query passes no buffer and fetches just the type, so a number is never handed on as
  // text. The second call reads the string.
  if (reg_.RegQueryValueEx(k.Key(), name, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  return reg_.QueryString(k.Key(), name, out) == ERROR_SUCCESS;
}

bool RegistryBackend::QueryBinary(const std::string& key, const std::string& name,
                                  std::vector<uint8_t>* out) {
  KeyHandle k(reg_, key, KEY_QUERY_VALUE, false);
  if (!k.Open()) return false;
  DWORD type = 0, size = 0;
  // Asks for the size first, then reads into a buffer of that size. The type is not compared, so
  // callers must check the content, as `UnpackSystemTime` does with the length.
  if (reg_.RegQueryValueEx(k.Key(), name, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  out->assign(size, 0);
  // An empty value is a success with an empty vector and needs no second query.
  if (size == 0) return true;
  return reg_.RegQueryValueEx(k.Key(), name, &type, out->data(), &size) == ERROR_SUCCESS;
}

bool RegistryBackend::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  // Creates a missing key, so that the first default can be stored in a store that is still empty.
  KeyHandle k(reg_, key, KEY_ALL_ACCESS, true);
  return k.Open() && reg_.SetDword(k.Key(), name, value) == ERROR_SUCCESS;
}

bool RegistryBackend::SetString(const std::string& key, const std::string& name,
                                const std::string& value) {
  KeyHandle k(reg_, key, KEY_ALL_ACCESS, true);
  return k.Open() && reg_.SetString(k.Key(), name, value) == ERROR_SUCCESS;
}

bool RegistryBackend::SetBinary(const std::string& key, const std::string& name,
                                const std::vector<uint8_t>& bytes) {
  KeyHandle k(reg_, key, KEY_ALL_ACCESS, true);
  return k.Open() && reg_.SetBinary(k.Key(), name, bytes) == ERROR_SUCCESS;
}

bool RegistryBackend::DeleteValue(const std::string& key, const std::string& name) {
  // Opened without creating: deleting from a missing key fails and leaves no empty key behind.
  KeyHandle k(reg_, key, KEY_ALL_ACCESS, false);
  return k.Open() && reg_.RegDeleteValue(k.Key(), name) == ERROR_SUCCESS;
}

bool RegistryBackend::EnumStringValue(const std::string& key, uint32_t index, uint32_t name_chars,
                                      uint32_t data_bytes, std::string* name, std::string* data) {
  KeyHandle k(reg_, key, KEY_QUERY_VALUE, false);
  if (!k.Open()) return false;
  std::vector<char> name_buf(name_chars);
  std::vector<uint8_t> data_buf(data_bytes);
  // The sizes go in as capacities and come back as lengths. The name's capacity includes its NUL
  // but the returned length does not, so 4 allows names of 3 characters.
  DWORD name_size = name_chars, type = 0, data_size = data_bytes;
  if (reg_.RegEnumValue(k.Key(), index, name_buf.data(), &name_size, &type, data_buf.data(),
                        &data_size) != ERROR_SUCCESS)
    return false;
  // The caller cannot tell this from the end of the values, so a loop over the indexes stops here.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  name->assign(name_buf.data(), name_size);
  // The returned size may include the terminating NUL, so the text is cut at the first one: "C:\A"
  // stored with its NUL is 5 bytes and gives 4 characters.
  std::string text(reinterpret_cast<const char*>(data_buf.data()), data_size);
  *data = text.substr(0, text.find('\0'));
  return true;
}

bool RegistryBackend::KeyExists(const std::string& key) {
  // Also false when the key exists but may not be opened for reading.
  KeyHandle k(reg_, key, KEY_QUERY_VALUE, false);
  return k.Open();
}

// Returns a pointer into the key's vector; adding or deleting a value under that key can make it
// invalid.
MemoryBackend::Value* MemoryBackend::Find(const std::string& key, const std::string& name) {
  auto it = keys_.find(Upper(key));
  if (it == keys_.end()) return nullptr;
  for (Value& v : it->second)
    if (Upper(v.name) == Upper(name)) return &v;
  return nullptr;
}

MemoryBackend::Value& MemoryBackend::Make(const std::string& key, const std::string& name) {
  if (Value* v = Find(key, name)) return *v;
  auto& values = keys_[Upper(key)];
  // The kind is provisional, as each setter overwrites it at once. The value keeps the spelling of
  // the name it was first stored with.
  values.push_back(Value{name, Kind::kDword});
  return values.back();
}

bool MemoryBackend::QueryDword(const std::string& key, const std::string& name, uint32_t* out) {
  Value* v = Find(key, name);
  // A value of another kind counts as missing, as in `RegistryBackend`.
  if (!v || v->kind != Kind::kDword) return false;
  *out = v->dword;
  return true;
}

bool MemoryBackend::QueryString(const std::string& key, const std::string& name, std::string* out) {
  Value* v = Find(key, name);
  if (!v || v->kind != Kind::kString) return false;
  *out = v->text;
  return true;
}

bool MemoryBackend::QueryBinary(const std::string& key, const std::string& name,
                                std::vector<uint8_t>* out) {
  Value* v = Find(key, name);
  if (!v || v->kind != Kind::kBinary) return false;
  *out = v->bytes;
  return true;
}

bool MemoryBackend::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  Value& v = Make(key, name);
  // Replaces the whole value, so text or bytes of an earlier kind do not linger. The new value
  // copies the name before the assignment overwrites `v`.
  v = Value{v.name, Kind::kDword, value};
  return true;
}

bool MemoryBackend::SetString(const std::string& key, const std::string& name,
                              const std::string& value) {
  Value& v = Make(key, name);
  v = Value{v.name, Kind::kString, 0, value};
  return true;
}

bool MemoryBackend::SetBinary(const std::string& key, const std::string& name,
                              const std::vector<uint8_t>& bytes) {
  Value& v = Make(key, name);
  v = Value{v.name, Kind::kBinary, 0, "", bytes};
  return true;
}

bool MemoryBackend::DeleteValue(const std::string& key, const std::string& name) {
  auto it = keys_.find(Upper(key));
  if (it == keys_.end()) return false;
  auto& values = it->second;
  auto pos = std::find_if(values.begin(), values.end(),
                          [&](const Value& v) { return Upper(v.name) == Upper(name); });
  if (pos == values.end()) return false;
  // Later values move down one index, which `StoreExcludedList` relies on when it keeps deleting
  // index 0. The key itself stays, even when empty, so `KeyExists` still finds it.
  values.erase(pos);
  return true;
}

bool MemoryBackend::EnumStringValue(const std::string& key, uint32_t index, uint32_t name_chars,
                                    uint32_t data_bytes, std::string* name, std::string* data) {
  auto it = keys_.find(Upper(key));
  // The index is the position in the order in which the values were first stored.
  if (it == keys_.end() || index >= it->second.size()) return false;
  const Value& v = it->second[index];
  if (v.kind != Kind::kString) return false;
  // One more character is counted for the NUL, to match the registry's limits: with 4 allowed,
  // "999" fits and "1000" does not.
  if (v.name.size() + 1 > name_chars || v.text.size() + 1 > data_bytes) return false;
  *name = v.name;
  *data = v.text;
  return true;
}

bool MemoryBackend::KeyExists(const std::string& key) { return keys_.count(Upper(key)) != 0; }

}  // namespace sorbek::ui
