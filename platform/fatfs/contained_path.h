#pragma once
#include <string>

namespace sorbek::platform::fatfs {

// Names read from a file (an index, a shortcut, an INI or batch line) are data, not paths
// the program trusts: "..\..\AUTOEXEC.BAT" or "D:\X" joined to a folder would reach files
// the entry has no business with. These functions resolve such a name the way the file
// functions will (separators "\" and "/", "." and "..", trailing dots and spaces dropped)
// and answer whether the result stays where it belongs.

// `name` (relative, or a full path) taken inside `folder` (a full path such as
// "C:\WINDOWS\TEMP" or "C:\", with or without its trailing "\"). True with the resolved
// full path in `out` when it lies in `folder` or below it, and is not `folder` itself.
// False with `why` (a short phrase: "it leaves C:\WINDOWS\TEMP") for a name that climbs
// above the folder, names another drive or a network path, is empty, holds a NUL, a
// control character or a wildcard, or is not a valid path at all.
bool ResolveInFolder(const std::string& folder, const std::string& name, std::string* out,
                     std::string* why);

// The same for a name that must be one plain entry of a folder: one component, no
// separator, not "." or "..", no drive. True when `name` can be used as it stands.
bool IsPlainEntryName(const std::string& name);

// A folder entry's name for showing: every byte no file name may hold (separators, ":",
// wildcards, quotes, NUL and other controls) written as "\xNN". The text is for people
// only; it never goes back to the file functions.
std::string EscapedEntryName(const std::string& name);

}  // namespace sorbek::platform::fatfs
