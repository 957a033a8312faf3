#pragma once
#include <string>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"

namespace sorbek::cleaner {

// The shell's "open" and "properties" of an item of the machine. Opening starts, in the
// machine's running state, the program of the item: an executable itself, a shortcut's
// target, a document's program by its WIN.INI association, Explorer for a folder or a web
// address. Nothing is ever started on the host. "properties" describes the item.
// `message` is what the user is told (empty when a program simply started); the answer
// tells whether the verb was carried out.
bool ShellOpen(platform::FileSystem& fs, platform::Machine& machine, const std::string& verb,
               const std::string& target, std::string* message);

}  // namespace sorbek::cleaner
