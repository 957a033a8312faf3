#pragma once
#include <string>

namespace sorbek::cli {

// The desktop program's messages speak to a Windows user ("Please run ScanDisk ...",
// "Source=F_Marks"); on the command line one line follows them with what to do on Linux.
// Empty when the message needs none. `volume` names the drive's image or device.
std::string LinuxHint(const std::string& message, const std::string& volume);

}  // namespace sorbek::cli
