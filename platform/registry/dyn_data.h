#pragma once
#include <string>
#include <vector>

#include "platform/registry/win32.h"

namespace sorbek::platform {

// Answers the read-only dynamic-data root (HKEY_DYN_DATA), whose values are computed when
// read rather than stored. Paths are the names below the root, joined by "\".
class DynDataSource {
 public:
  virtual ~DynDataSource() = default;
  virtual bool HasKey(const std::string& path) = 0;
  // False when the value does not exist.
  virtual bool QueryValue(const std::string& path, const std::string& name, win32::DWORD* type,
                          std::vector<uint8_t>* data) = 0;
  virtual std::vector<std::string> SubKeys(const std::string& path) = 0;
  virtual std::vector<std::string> ValueNames(const std::string& path) = 0;
};

}  // namespace sorbek::platform
