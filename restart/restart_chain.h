#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot/machine_power.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "platform/toolkit/toolkit.h"
#include "restart/restart_runs.h"
#include "ui/main/main_window.h"

namespace sorbek::restart {

// Sorbek's programs as the machine asks for them, noted instead of started: the restart
// chain below runs them itself, in this process.
class NotedHostPrograms : public platform::HostPrograms {
 public:
  struct Started {
    std::string program;   // "sorbek" or "sorbek-utility"
    std::string argument;  // the job argument or the utility's letter ("" for none)
  };
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             std::string* error) override;
  std::vector<Started> started;
};

// The main window of a machine without a display, with the restart layer: message boxes and
// the clock given by the caller, programs started through `host`.
struct HeadlessSession {
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  toolkit::HeadlessDesktop desktop;
  toolkit::ScriptedEventPump pump;
  toolkit::ScriptedFormHost forms;
  std::unique_ptr<ui::MainWindow> window;
  std::unique_ptr<RestartRuns> runs;

  bool Open(const std::string& folder, toolkit::MessageBoxService& boxes, platform::Clock& clock,
            platform::HostPrograms* host, std::string* error);
};

// Carries a machine through the restarts its jobs ask for, the way the companion utility and
// the next logon would: each restart the utility was started for (shutdown, boot, logon) is
// done, then the Sorbek job the logon started runs in a fresh `HeadlessSession`, until a job
// asks for no further restart.
struct RestartChain {
  std::string folder;
  toolkit::MessageBoxService* boxes = nullptr;
  platform::Clock* clock = nullptr;
  // Before a job runs (its argument). False ends the chain without running it.
  std::function<bool(const std::string& argument)> before_job;
  // After a job ran.
  std::function<void(const std::string& argument, HeadlessSession& session)> after_job;
  // Before a restart the utility was started for. False ends the chain there, the restart
  // not done (the caller may do it itself).
  std::function<bool()> before_restart;
  // The boot log of every restart, line by line.
  std::function<void(const std::string& line)> boot_line;
  int max_restarts = 16;

  // Runs the chain from the programs `host` noted (the first restart asked for by the
  // caller's own session). False with `error` when a restart or a session failed, or the
  // chain did not end within `max_restarts`.
  bool Run(NotedHostPrograms& host, std::string* error);
  int restarts = 0;
};

}  // namespace sorbek::restart
