#include "platform/boot/boot_log.h"

#include "platform/registry/atomic_file.h"

namespace sorbek::platform {

std::string BootLog::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\n";
  return out;
}

bool BootLog::Save(const std::string& machine_folder, std::string* error) const {
  return WriteFileAtomically(machine_folder + "/" + kFileName, Text(), error);
}

}  // namespace sorbek::platform
