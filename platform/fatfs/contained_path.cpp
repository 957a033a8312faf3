/*
 * Checks that a name read as data, once joined to a base folder, still resolves to something below
 * that folder. ResolveInFolder rejects bad forms first, builds one full path text, counts its ".."
 * steps before ParsePath can clamp them, and then compares the parsed components with those of the
 * folder. IsPlainEntryName and EscapedEntryName handle single names, for use and for showing. No
 * state is shared between calls.
 */
#include "platform/fatfs/contained_path.h"

#include "platform/fatfs/names.h"
#include "platform/fatfs/paths.h"

namespace sorbek::platform::fatfs {

namespace {

bool HasBadByte(const std::string& s) {
  for (char ch : s) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F || c == '*' || c == '?') return true;
  }
  return false;
}

}  // namespace

bool ResolveInFolder(const std::string& folder_in, const std::string& name, std::string* out,
                     std::string* why) {
  // Stripping stops at three characters, so the root "C:\" keeps the separator that makes it a
  // full path.
  std::string folder = folder_in;
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  WinPath base;
  if (folder.size() < 3 || folder[1] != ':' || ParsePath(folder, "", false, &base) != 0) {
    *why = "its folder " + folder_in + " is not a full path";
    return false;
  }
  if (name.empty()) {
    *why = "the name is empty";
    return false;
  }
  if (HasBadByte(name)) {
    *why = "the name holds a control character or a wildcard";
    return false;
  }
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  if (has_drive && UpperAnsi(name[0]) != base.drive) {
    *why = "it names another drive";
    return false;
  }
  if ((name[0] == '\\' || name[0] == '/') && name.size() >= 2 && (name[1] == '\\' || name[1] == '/')) {
    *why = "it names a network path";
    return false;
  }
  // "C:NAME" would start at whatever folder is current on C:; only a full path or a name
  // relative to the folder is taken.
  if (has_drive && (name.size() < 3 || (name[2] != '\\' && name[2] != '/'))) {
    *why = "it is relative to no known folder";
    return false;
  }
  std::string joined;
  if (has_drive)
    joined = name;
  else if (name[0] == '\\' || name[0] == '/')
    joined = std::string(1, base.drive) + ":" + name;
  else
    joined = base.Text() + (base.parts.empty() ? "" : "\\") + name;
  // ".." is counted before the parser clamps it at the root: "C:\..\X" climbs out of C:\.
  {
    // The joined forms start with a drive, a colon and a separator, so the walk begins after those
    // three characters.
    std::string rest = joined.substr(3);
    // For "A\..\..\X" the depth runs 1, 0, -1 and the walk stops there; "A\..\X" ends at 1 and
    // goes on to the component check. Empty parts and "." leave the depth alone.
    int depth = 0;
    size_t at = 0;
    while (at <= rest.size()) {
      size_t end = rest.find_first_of("\\/", at);
      if (end == std::string::npos) end = rest.size();
      const std::string part = rest.substr(at, end - at);
      if (part == "..") {
        if (--depth < 0) break;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      at = end + 1;
    }
    if (depth < 0) {
      *why = "it leaves " + base.Text();
      return false;
    }
  }
  WinPath resolved;
  if (ParsePath(joined, "", false, &resolved) != 0) {
    *why = "it is not a valid path";
    return false;
  }
  // A result with as many parts as the folder would be the folder itself, hence the strict
  // comparison.
  bool inside = resolved.drive == base.drive && resolved.parts.size() > base.parts.size();
  for (size_t i = 0; inside && i < base.parts.size(); ++i)
    inside = EqualNoCase(resolved.parts[i], base.parts[i]);
  if (!inside) {
    *why = "it leaves " + base.Text();
    return false;
  }
  *out = resolved.Text();
  return true;
}

bool IsPlainEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || HasBadByte(name)) return false;
  if (name.find_first_of("\\/:") != std::string::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;  // the parser would strip them
  return CheckComponent(name, false) == 0;
}

// The name ".." comes out as "\x2e\x2e": it is escaped as a whole although a dot is legal inside
// other names.
std::string EscapedEntryName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  const bool dots = name == "." || name == "..";  // would read as the folder or its parent
  for (char ch : name) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (IsLongNameChar(c) && c != 0x7F && !dots) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sorbek::platform::fatfs
