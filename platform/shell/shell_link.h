#pragma once
#include <cstdint>
#include <string>

#include "platform/fatfs/file_system.h"

namespace sorbek::platform {

class FileSystem;

// A Windows shell link (.lnk): what it points at and how the target is started.
struct ShellLink {
  std::string target;       // full Windows path, "C:\WINDOWS\NOTEPAD.EXE"
  std::string short_target;  // the same in short names, for the item list (empty: `target`)
  std::string arguments;
  std::string working_dir;
  std::string description;
  std::string icon_location;
  int32_t icon_index = 0;
  uint32_t show_command = 1;  // SW_SHOWNORMAL
  uint32_t target_attributes = 0x20;
  uint32_t target_size = 0;
  FileTime target_time = 0;  // creation, access and write time of the target
  uint32_t volume_serial = 0;
  std::string volume_label;
};

// The bytes of a shell link as Windows 98 writes one: header, an item list of the target
// (My Computer, the drive, each folder and the file by short name), the link information
// with the drive's volume and local path, and the strings (ANSI).
std::string MakeShellLink(const ShellLink& link);

// Reads a shell link, whoever wrote it: ANSI or Unicode strings, with or without link
// information (the path is then taken from the item list). Answers false with a reason
// for anything that is not a readable link with a local target.
bool ParseShellLink(const std::string& bytes, ShellLink* out, std::string* error);

// The companion library's shortcut resolver over the machine's drives: fills the target,
// arguments and working folder of the link at `lnk_path` and answers true on success.
bool GetShortcut(FileSystem& files, const std::string& lnk_path, std::string* target,
                 std::string* arguments, std::string* working_dir);

// Fills the volume serial and label from the target's drive, and the size, attributes,
// times and short path from the target when it exists.
void DescribeTarget(FileSystem& files, ShellLink* link);

// Writes a shell link to the machine (volume serial and label taken from the target's
// drive, size, attributes and times from the target when it exists).
bool WriteShortcut(FileSystem& files, const std::string& lnk_path, ShellLink link);

}  // namespace sorbek::platform
