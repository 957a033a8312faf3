#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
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
  // Waits until every program started here has ended. False when one of them failed (an
  // exit code other than 0, or a signal); Failures() says which.
  bool WaitAll();
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  std::string folder_;
  std::vector<std::pair<pid_t, std::string>> started_;  // with the program's words
  std::vector<std::string> failures_;
};

}  // namespace sorbek::platform
