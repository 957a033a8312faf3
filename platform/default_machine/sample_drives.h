#pragma once
#include <string>

#include "platform/fatfs/file_system.h"

namespace sorbek::platform {

// Fills drive C: of a freshly formatted machine with a Windows 98 installation: the boot
// files, the Windows folder tree with its INI files, the shell folders, temporary files
// old and new, documents with same-named copies, large and old files, and files written
// interleaved so that they lie in pieces.
bool FillSampleDriveC(FileSystem& fs, std::string* error);

// A few files on floppy A:.
bool FillSampleDriveA(FileSystem& fs, std::string* error);

}  // namespace sorbek::platform
