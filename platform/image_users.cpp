/*
 * Finds other users of an image by walking /sys/block for loop devices and /proc for the
 * descriptors of other processes. ImageInUse asks for a loop device first, then for a writer, and
 * words the first hit as a message. A path that cannot be examined gives an empty answer, the same
 * as no user.
 */
#include "platform/image_users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sorbek::platform {

namespace {

bool SameFile(const struct stat& a, const std::string& other) {
  struct stat b {};
  // stat follows symbolic links, so an entry such as /proc/1234/fd/5 is compared as the file it
  // leads to.
  return stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FirstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string LoopDeviceOf(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return "";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    const std::string backing = FirstLine(entry.path().string() + "/loop/backing_file");
    // A loop device with nothing attached has no backing_file, so its line reads as empty.
    if (backing.empty()) continue;
    // Compared by device and inode: the loop device may name another link to the file.
    if (SameFile(target, backing)) return "/dev/" + name;
  }
  return "";
}

std::string WriterOf(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return "";
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    // Leaves out entries that are not processes, and this process, whose own descriptors would
    // otherwise match.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      if (!SameFile(target, fd.path().string())) continue;
      std::ifstream info(proc.path() / "fdinfo" / fd.path().filename());
      std::string key;
      unsigned long flags = 0;
      while (info >> key) {
        if (key == "flags:") {
          // fdinfo gives the flags in octal: 0100002 masked with O_ACCMODE leaves 2, which is
          // O_RDWR.
          info >> std::oct >> flags;
          break;
        }
      }
      if ((flags & O_ACCMODE) != O_RDONLY)
        return pid + " (" + FirstLine(proc.path().string() + "/comm") + ")";
    }
  }
  return "";
}

std::string ImageInUse(const std::string& path) {
  const std::string loop = LoopDeviceOf(path);
  if (!loop.empty())
    return path + ": the image is attached to " + loop +
           " (it may be mounted); detach it first (losetup -d " + loop + ")";
  const std::string writer = WriterOf(path);
  if (!writer.empty())
    return path + ": another program has the image open for writing: process " + writer;
  return "";
}

}  // namespace sorbek::platform
