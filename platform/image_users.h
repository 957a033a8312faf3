#pragma once
#include <string>

// Who else uses an image file: the kernel through a loop device (the image may be mounted
// that way), or another process that has it open for writing. Writing under either would
// corrupt the volume, as writing to a mounted device would.
namespace sorbek::platform {

// The loop device ("/dev/loop0") whose backing file is `path` (same device and inode), or
// empty.
std::string LoopDeviceOf(const std::string& path);

// A process other than this one that holds `path` open for writing ("1234 (qemu-system-i38)"),
// or empty. Processes this user may not inspect are not seen.
std::string WriterOf(const std::string& path);

// One line saying why the image must not be written now, or empty when nothing else
// uses it.
std::string ImageInUse(const std::string& path);

}  // namespace sorbek::platform
