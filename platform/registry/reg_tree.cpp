/*
 * Keeps registry keys as an ordered tree with hash indexes beside it for lookup by name. Names are
 * folded to upper case for the indexes only, so the stored spelling survives. Each key owns its
 * subkeys through pointers, while the subkey index borrows them and the value index holds
 * positions, so the indexes must change together with the vectors.
 */
#include "platform/registry/reg_tree.h"

#include <algorithm>

namespace sorbek::platform {

namespace {
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Fold(c);
  return out;
}
}  // namespace

bool SameRegName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

RegKey* RegKey::FindSubkey(std::string_view n) const {
  auto it = subkey_index_.find(Folded(n));
  return it == subkey_index_.end() ? nullptr : it->second;
}

RegKey* RegKey::AddSubkey(std::string n) {
  // The key lives on the heap, so pointers in the index stay valid when the vector grows. A
  // duplicate name would be listed but not found, because emplace keeps the first entry.
  subkeys.push_back(std::make_unique<RegKey>());
  RegKey* k = subkeys.back().get();
  k->name = std::move(n);
  subkey_index_.emplace(Folded(k->name), k);
  return k;
}

bool RegKey::RemoveSubkey(std::string_view n) {
  auto found = subkey_index_.find(Folded(n));
  if (found == subkey_index_.end()) return false;
  RegKey* k = found->second;
  subkey_index_.erase(found);
  std::erase_if(subkeys, [k](const auto& p) { return p.get() == k; });
  return true;
}

RegValue* RegKey::FindValue(std::string_view n) {
  auto it = value_index_.find(Folded(n));
  return it == value_index_.end() ? nullptr : &values[it->second];
}

void RegKey::SetValue(std::string_view n, win32::DWORD type, std::vector<uint8_t> data) {
  // A value that exists keeps its place and spelling; its type and data are replaced.
  RegValue* v = FindValue(n);
  if (!v) {
    value_index_.emplace(Folded(n), values.size());
    values.push_back(RegValue{std::string(n), type, {}});
    v = &values.back();
  }
  v->type = type;
  v->data = std::move(data);
}

bool RegKey::RemoveValue(std::string_view n) {
  auto found = value_index_.find(Folded(n));
  if (found == value_index_.end()) return false;
  const size_t at = found->second;
  value_index_.erase(found);
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
  // Places after the gap move down by one: removing B from A, B, C at 0, 1, 2 leaves C at 1.
  for (auto& [name, place] : value_index_)
    if (place > at) --place;
  return true;
}

const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kUsers:
      return "HKEY_USERS";
    case RegRoot::kCurrentConfig:
      return "HKEY_CURRENT_CONFIG";
    default:
      return "";
  }
}

RegKey* FindKey(RegKey& root, const std::vector<std::string>& path) {
  RegKey* k = &root;
  for (const auto& n : path) {
    k = k->FindSubkey(n);
    if (!k) return nullptr;
  }
  return k;
}

}  // namespace sorbek::platform
