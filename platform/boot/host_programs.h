#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/boot/machine_power.h"

namespace sorbek::platform {

// Sorbek's own programs found beside the running executable, started as new processes in
// a session of their own (no shell, the arguments passed as they are).
class SpawnedHostPrograms : public HostPrograms {
 public:
  // `folder` empty: the folder of the running executable.
  explicit SpawnedHostPrograms(std::string folder = "");
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             std::string* error) override;
  // Waits until every program started here has ended.
  void WaitAll();

 private:
  std::string folder_;
  std::vector<pid_t> started_;
};

}  // namespace sorbek::platform
