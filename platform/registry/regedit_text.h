#pragma once
#include <string>

#include "platform/registry/reg_tree.h"

namespace sorbek::platform {

// The REGEDIT4 text form of a registry: a "REGEDIT4" line, then one [ROOT\path] section per
// key with its values: @= for the default value, "name"="text" (with \\ and \" escaped),
// "name"=dword:0000000a, "name"=hex:01,02 and "name"=hex(N):... for the other types; long hex
// lists continue on the next line after a trailing "\". Lines end in CR LF.
//
// Fills `tree` (which should be empty); on a line it cannot read it stops and says which.
bool ParseRegedit4(const std::string& text, RegTree* tree, std::string* error);
std::string FormatRegedit4(const RegTree& tree);

// Whether a name can be stored in the text form (no control characters; key names also no
// backslash).
bool IsStorableValueName(std::string_view name);
bool IsStorableKeyName(std::string_view name);

}  // namespace sorbek::platform
