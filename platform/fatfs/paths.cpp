/*
 * Turns a Windows path as a program passes it into a drive letter and a list of components, and
 * builds the text back from them. ParsePath first joins the input with the current folder into one
 * absolute path, then splits that and applies each component in turn. It keeps no state: all
 * context comes in through its arguments.
 */
#include "platform/fatfs/paths.h"

#include "platform/fatfs/names.h"
#include "platform/fatfs/win32.h"

namespace sorbek::platform::fatfs {

std::string WinPath::Text() const {
  std::string s = std::string(1, drive) + ":\\";
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? "\\" : "") + parts[i];
  return s;
}

uint32_t ParsePath(const std::string& path_in, const std::string& current, bool wildcard_last,
                   WinPath* out) {
  std::string path = path_in;
  for (auto& c : path)
    if (c == '/') c = '\\';
  if (path.empty()) return win32::kErrorPathNotFound;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return win32::kErrorPathNotFound;
  std::string full;
  if (path.size() >= 2 && path[1] == ':') {
    char d = UpperAnsi(path[0]);
    if (d < 'A' || d > 'Z') return win32::kErrorInvalidName;
    std::string rest = path.substr(2);
    if (!rest.empty() && rest[0] == '\\') {
      full = std::string(1, d) + ":" + rest;
    } else if (!current.empty() && UpperAnsi(current[0]) == d) {
      // "C:FOO" is relative to the current folder when that is on the same drive, giving
      // "C:\WINDOWS\FOO" under "C:\WINDOWS"; otherwise it starts at the root of C.
      full = current + "\\" + rest;
    } else {
      full = std::string(1, d) + ":\\" + rest;
    }
  } else if (path[0] == '\\') {
    if (current.size() < 2) return win32::kErrorPathNotFound;
    full = current.substr(0, 2) + path;
  } else {
    if (current.size() < 2) return win32::kErrorPathNotFound;
    full = current + "\\" + path;
  }
  out->drive = UpperAnsi(full[0]);
  out->parts.clear();
  // Measured on the joined path, before "." and ".." shorten it.
  if (full.size() >= win32::kMaxPath) return win32::kErrorFilenameExcedRange;

  std::vector<std::string> raw;
  size_t start = 2;
  while (start <= full.size()) {
    size_t end = full.find('\\', start);
    if (end == std::string::npos) end = full.size();
    // Skipping empty pieces folds doubled backslashes and ignores a trailing one.
    if (end > start) raw.push_back(full.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string part = raw[i];
    const bool last = i + 1 == raw.size();
    const bool wild = wildcard_last && last && part.find_first_of("*?") != std::string::npos;
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped without an error.
      if (!out->parts.empty()) out->parts.pop_back();
      continue;
    }
    if (!wild) {
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    }
    uint32_t e = CheckComponent(part, wild);
    if (e) return e;
    out->parts.push_back(part);
  }
  return 0;
}

}  // namespace sorbek::platform::fatfs
