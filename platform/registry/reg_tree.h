#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/win32.h"

namespace sorbek::platform {

// Case-insensitive comparison of registry names (ASCII letters fold, case is kept as written).
bool SameRegName(std::string_view a, std::string_view b);

struct RegValue {
  std::string name;  // empty: the key's default value
  win32::DWORD type = win32::REG_NONE;
  std::vector<uint8_t> data;
};

// How deep keys may nest below a root, as in Windows' own registry. Readers refuse deeper
// keys, so that no walk over a tree (its destruction included) goes deeper than this.
inline constexpr size_t kMaxKeyDepth = 512;

// One key: its values and subkeys, both in the order they were made. Change them only
// through the methods, which keep the indexes by name: a key with many subkeys or values is
// searched in constant time.
struct RegKey {
  std::string name;
  std::vector<RegValue> values;
  std::vector<std::unique_ptr<RegKey>> subkeys;

  RegKey* FindSubkey(std::string_view n) const;
  RegKey* AddSubkey(std::string n);  // the caller has checked that it does not exist
  bool RemoveSubkey(std::string_view n);
  RegValue* FindValue(std::string_view n);
  void SetValue(std::string_view n, win32::DWORD type, std::vector<uint8_t> data);
  bool RemoveValue(std::string_view n);

 private:
  std::unordered_map<std::string, RegKey*> subkey_index_;  // by folded name
  std::unordered_map<std::string, size_t> value_index_;    // by folded name: place in `values`
};

// The stored roots of a machine's registry.
enum class RegRoot { kLocalMachine, kCurrentUser, kUsers, kCurrentConfig, kCount };

const char* RegRootName(RegRoot root);  // "HKEY_LOCAL_MACHINE" ...

struct RegTree {
  RegKey roots[static_cast<int>(RegRoot::kCount)];
  RegKey& Root(RegRoot r) { return roots[static_cast<int>(r)]; }
};

// Walks `path` (names) from a root; null when a key on the way is missing.
RegKey* FindKey(RegKey& root, const std::vector<std::string>& path);

}  // namespace sorbek::platform
