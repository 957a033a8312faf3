#include "platform/registry/reg_tree.h"

#include <algorithm>

namespace sorbek::platform {

namespace {
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool SameRegName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

RegKey* RegKey::FindSubkey(std::string_view n) const {
  for (auto& k : subkeys)
    if (SameRegName(k->name, n)) return k.get();
  return nullptr;
}

RegKey* RegKey::AddSubkey(std::string n) {
  subkeys.push_back(std::make_unique<RegKey>());
  subkeys.back()->name = std::move(n);
  return subkeys.back().get();
}

bool RegKey::RemoveSubkey(std::string_view n) {
  auto it = std::find_if(subkeys.begin(), subkeys.end(),
                         [&](const auto& k) { return SameRegName(k->name, n); });
  if (it == subkeys.end()) return false;
  subkeys.erase(it);
  return true;
}

RegValue* RegKey::FindValue(std::string_view n) {
  for (auto& v : values)
    if (SameRegName(v.name, n)) return &v;
  return nullptr;
}

void RegKey::SetValue(std::string_view n, win32::DWORD type, std::vector<uint8_t> data) {
  RegValue* v = FindValue(n);
  if (!v) {
    values.push_back(RegValue{std::string(n), type, {}});
    v = &values.back();
  }
  v->type = type;
  v->data = std::move(data);
}

bool RegKey::RemoveValue(std::string_view n) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const RegValue& v) { return SameRegName(v.name, n); });
  if (it == values.end()) return false;
  values.erase(it);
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
