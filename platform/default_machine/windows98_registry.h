#pragma once
#include <string>

#include "platform/registry/reg_tree.h"

namespace sorbek::platform {

// The keys of a Windows 98 installation on C: that Sorbek reads and changes: the setup and
// version keys, the environment, the shell's special folders, the internet settings, the
// startup keys, the desktop values, the network transports and the file-system templates.
RegTree Windows98Registry();

}  // namespace sorbek::platform
