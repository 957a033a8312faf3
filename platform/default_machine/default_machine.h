#pragma once
#include <string>

namespace sorbek::platform {

// The folder of the machine used when none is named: $XDG_DATA_HOME/sorbek/default, else
// ~/.local/share/sorbek/default. Empty when neither a data folder nor a home is known.
std::string DefaultMachineFolder();

// Makes the default machine on first use. Returns its folder, or empty with `error` set.
std::string EnsureDefaultMachine(std::string* error);

// Makes a Windows 98 machine in `folder`: machine.ini, registry.reg, a FAT32 C: drive with
// a Windows folder tree and sample files (some old, some large, some fragmented), and a
// 1.44 MB A: floppy. The machine is built beside the folder and moved into place when
// whole, so an interrupted creation leaves no half machine. An existing machine is
// replaced only when `force`; a folder that holds anything else is never touched.
bool CreateMachine(const std::string& folder, bool force, std::string* error);

}  // namespace sorbek::platform
