#pragma once
#include <cerrno>
#include <cstring>
#include <string>

namespace sorbek::platform {

// A host write that failed for want of room, not because the medium failed: the host
// file system is full (or the user's quota), or the process's file size limit was reached.
enum class HostRoom { kNone, kDiskFull, kFileSizeLimit };

inline HostRoom HostRoomOf(int errnum) {
  if (errnum == ENOSPC || errnum == EDQUOT) return HostRoom::kDiskFull;
  if (errnum == EFBIG) return HostRoom::kFileSizeLimit;
  return HostRoom::kNone;
}

// The system's text for errnum, saying in plain words when the host ran out of room.
inline std::string HostErrorText(int errnum) {
  const std::string text = std::strerror(errnum);
  switch (HostRoomOf(errnum)) {
    case HostRoom::kDiskFull:
      return "the disk that holds it is full (" + text + ")";
    case HostRoom::kFileSizeLimit:
      return "the file size limit was reached (" + text + ")";
    case HostRoom::kNone:
      break;
  }
  return text;
}

}  // namespace sorbek::platform
