#include "platform/boot/boot_log.h"

#include "platform/registry/atomic_file.h"
#include "platform/text_output.h"

namespace sorbek::platform {

std::string BootLog::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\n";
  return out;
}

bool BootLog::Save(const std::string& machine_folder, std::string* error) const {
  // A text file of the host, read with a pager or cat: the same rule as the terminal.
  return WriteFileAtomically(machine_folder + "/" + kFileName, EscapeOutput(Text()), error);
}

}  // namespace sorbek::platform
