#include "platform/fatfs/format.h"

namespace sorbek::platform {

bool FormatVolume(VolumeImage&, const FormatOptions&, std::string* error) {
  *error = "formatting is not available yet";
  return false;
}

bool FormatImageFile(const std::string&, uint64_t, const FormatOptions&, std::string* error) {
  *error = "formatting is not available yet";
  return false;
}

}  // namespace sorbek::platform
