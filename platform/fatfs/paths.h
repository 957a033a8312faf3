#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::platform::fatfs {

// A Windows path taken apart: the drive and the components below its root, with "." and
// ".." applied and trailing dots and spaces stripped as Windows strips them.
struct WinPath {
  char drive = 0;
  std::vector<std::string> parts;
  std::string Text() const;  // "C:\A\B", "C:\" for the root
};

// Returns 0 or the Win32 error. A path without a drive or root starts at `current`
// (itself a full path such as "C:\WINDOWS"). `wildcard_last` lets the last component hold
// "*" and "?" (kept as written).
uint32_t ParsePath(const std::string& path, const std::string& current, bool wildcard_last,
                   WinPath* out);

}  // namespace sorbek::platform::fatfs
