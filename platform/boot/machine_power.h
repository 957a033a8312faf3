#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/boot/autoexec.h"
#include "platform/boot/boot_log.h"
#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "platform/running_state.h"

namespace sorbek::platform {

// Starts Sorbek's own programs on the host: "sorbek" or "sorbek-utility" with arguments.
// Nothing else is ever started on the host.
class HostPrograms {
 public:
  virtual ~HostPrograms() = default;
  virtual bool Start(const std::string& program, const std::vector<std::string>& arguments,
                     std::string* error) = 0;
};

// Which of Sorbek's programs a command line of the machine names, if any.
enum class OwnProgram { kNone, kSorbek, kUtility };

// The steps of a restart, in order; a hook may stop the run before any of them, leaving what
// a power cut or a kill at that point would leave.
enum class PowerStep { kCloseWindows, kEndProcesses, kAutoexec, kWininit, kSwapFile, kShell,
                       kLogon };

// What Windows does to the machine when it shuts down, boots and logs a user on, acting on
// the machine's drives, registry and running state, with a boot log of every step.
class MachinePower {
 public:
  MachinePower(Machine& machine, FileSystem& files, Registry& registry, HostPrograms* host);

  void SetStepHook(std::function<bool(PowerStep)> hook) { hook_ = std::move(hook); }
  // The time source of close requests (ms since 1970) and the wait for windows to close.
  void SetClock(std::function<int64_t()> now, std::function<void(uint32_t)> sleep) {
    now_ = std::move(now);
    sleep_ = std::move(sleep);
  }

  // Every window is asked to close (and given up to `wait_ms` to do so), then every process
  // ends; the machine is marked shut down.
  bool ShutDown(BootLog& log, std::string* error, uint32_t wait_ms = 3000);
  // AUTOEXEC.BAT (the DOS boot), WININIT.INI, the swap file of SYSTEM.INI and the shell;
  // then the logon.
  bool Boot(BootLog& log, std::string* error);
  // What a boot needs before anything is touched: a registry that can be read and a Windows
  // drive that can be opened for writing. False with the reason.
  bool CheckBootable(std::string* error);
  bool Logon(BootLog& log, std::string* error);

  // Starts a command line as Windows would: a new process of the running state (with its
  // window when the machine describes one), its program file mapped; Sorbek's own programs
  // really start on the host with `--machine`. False when the program cannot be found.
  bool StartProgram(const std::string& command_line, BootLog* log);
  // Opens a file of the machine as the shell's "open" would: a shortcut is resolved, a
  // program started; other documents are noted only.
  bool OpenItem(const std::string& path, BootLog* log);
  OwnProgram WhichOwnProgram(const std::string& exe_path);

  const BootEnvironment& Environment() const { return env_; }

 private:
  bool Step(PowerStep s);
  // A change of the running state: made at once, or while `batching_` kept for one write by
  // FlushChanges (so a change must hold copies of what it uses, not references).
  bool Change(const std::function<bool(RunningState&)>& change, std::string* error);
  bool FlushChanges(std::string* error);
  bool LogonSteps(BootLog& log);
  void MakeSwapFile(RunningState& state, BootLog& log);
  void RunKey(win32::HKEY root, const char* root_name, const char* key, bool remove, BootLog& log);
  // The program file of a command line's program; "" with `why` set when it is refused.
  std::string ResolveProgram(const std::string& exe, std::string* why);

  Machine& machine_;
  FileSystem& files_;
  Registry& registry_;
  HostPrograms* host_;
  std::function<bool(PowerStep)> hook_;
  std::function<int64_t()> now_;
  std::function<void(uint32_t)> sleep_;
  BootEnvironment env_;
  bool batching_ = false;
  std::vector<std::function<bool(RunningState&)>> pending_;
};

// Splits a command line into the program and its arguments ("\"C:\A B\X.EXE\" 2").
void SplitCommandLine(const std::string& command_line, std::string* program,
                      std::string* arguments);

}  // namespace sorbek::platform
