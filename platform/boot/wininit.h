#pragma once
#include <string>

#include "platform/boot/boot_log.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::platform {

// What Windows does with WININIT.INI early in a boot: the [rename] lines in order
// ("NUL=path" deletes path; "dest=src" replaces dest by src, on the same drive only), then
// the file is kept as WININIT.BAK. A line that cannot be carried out is noted and skipped.
// Answers false only when WININIT.INI exists but cannot be read.
bool ApplyWininit(FileSystem& files, const std::string& windows_dir, BootLog& log);

}  // namespace sorbek::platform
