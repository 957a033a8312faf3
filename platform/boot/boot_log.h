#pragma once
#include <functional>
#include <string>
#include <vector>

namespace sorbek::platform {

// The record of a shutdown, boot and logon, kept as bootlog.txt in the machine folder the way
// Windows keeps BOOTLOG.TXT: one line per step, replaced at every boot.
class BootLog {
 public:
  static constexpr const char* kFileName = "bootlog.txt";
  void Add(const std::string& line) {
    lines_.push_back(line);
    if (on_add) on_add(line);
  }
  // Told of every line as it is added, while the step it records has just been done.
  std::function<void(const std::string& line)> on_add;
  const std::vector<std::string>& Lines() const { return lines_; }
  std::string Text() const;
  // Written atomically into the machine folder.
  bool Save(const std::string& machine_folder, std::string* error) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace sorbek::platform
