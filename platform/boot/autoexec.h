#pragma once
#include <map>
#include <string>

#include "platform/boot/boot_log.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::platform {

// The DOS environment a boot leaves for Windows (names upper-cased).
using BootEnvironment = std::map<std::string, std::string>;

// Carries out AUTOEXEC.BAT as a DOS boot would for the commands setups write: labels, REM,
// a leading "@", ECHO, SET into `env`, and COPY (as "COPY a,b" or "COPY a b") between the
// machine's drives. Any other command is skipped and noted. A COPY that fails (missing
// source, full drive) is noted and the batch goes on. A missing AUTOEXEC.BAT is no fault.
void RunAutoexec(FileSystem& files, const std::string& path, BootEnvironment* env, BootLog& log);

}  // namespace sorbek::platform
