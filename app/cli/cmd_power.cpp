// machine restart | shutdown | boot: the companion utility's steps on a machine.
#include <iostream>

#include "app/cli/commands.h"
#include "platform/boot/host_programs.h"
#include "platform/boot/utility.h"
#include "platform/default_machine/default_machine.h"

namespace sorbek::cli {

namespace {

// Carries out one utility letter on the machine folder and turns the outcome into an exit code.
// The boot log goes to stdout and errors to stderr, so the two can be redirected apart.
int RunPower(const Args& args, char letter) {
  std::string error;
  std::string folder = args.Get("machine");
  if (folder.empty()) {
    folder = platform::EnsureDefaultMachine(&error);
    if (folder.empty()) {
      std::cerr << "sorbek-cli: " << error << "\n";
      return kExitFailed;
    }
  }
  // Lives as long as this function because it is needed twice: the run starts programs through it,
  // and afterwards it is asked to wait for them and to name their failures.
  platform::SpawnedHostPrograms host;
  platform::BootLog log;
  const bool ok = platform::RunUtilityLetter(folder, letter, &host, &log, &error);
  // The reason a run stopped is the error printed below, once.
  for (const auto& line : log.Lines())
    if (ok || line.rfind(platform::kStoppedPrefix, 0) != 0) std::cout << line << "\n";
  // Empties stdout first, so that on a shared terminal the log stands above the error that
  // follows.
  std::cout.flush();
  if (!ok) {
    // A run can stop after it has started programs. They are still waited for, but their outcome
    // is ignored, since the exit code is a failure either way.
    if (args.Has("wait")) host.WaitAll();
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  // Without --wait the started programs are not looked at again, and the exit code speaks for the
  // run alone.
  if (args.Has("wait") && !host.WaitAll()) {
    for (const auto& f : host.Failures()) std::cerr << "sorbek-cli: " << f << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

CommandSpec PowerCommand(const std::string& word, char letter, const std::string& summary,
                         const std::string& description) {
  CommandSpec c;
  c.name = "machine " + word;
  c.summary = summary;
  c.description = description;
  c.options = {MachineOption("the machine folder (default: the default machine)")};
  // A shutdown has no logon that could start jobs, so it gets no --wait.
  if (letter != 's')
    c.options.push_back({"wait", OptionKind::kFlag, "",
                         "wait until the Sorbek jobs started at logon have ended", nullptr});
  // Captures the letter by value, because the spec is used after this function has returned.
  c.run = [letter](const Args& args) { return RunPower(args, letter); };
  return c;
}

}  // namespace

CommandSpec MachineRestartCommand() {
  return PowerCommand(
      "restart", 'r', "shut the machine down and boot it (WININIT, AUTOEXEC, logon)",
      "Does what the companion utility does with \"r\": every window is asked to close, the\n"
      "programs end, then the boot applies WININIT.INI, carries out AUTOEXEC.BAT, makes the\n"
      "swap file SYSTEM.INI names and logs on (RunOnce, Run, the Startup folder, WIN.INI\n"
      "load= and run=). Prints the boot log (also kept as bootlog.txt in the machine\n"
      "folder). Only Sorbek's own entries start a real program: sorbek with their argument.");
}

CommandSpec MachineShutdownCommand() {
  return PowerCommand("shutdown", 's', "shut the machine down",
                      "Does what the companion utility does with \"s\": every window is asked "
                      "to close,\nthen every program ends and the machine is marked shut down.");
}

CommandSpec MachineBootCommand() {
  return PowerCommand("boot", 'b', "boot a machine that is shut down",
                      "The boot and logon of \"machine restart\", for a machine that is shut "
                      "down.");
}

}  // namespace sorbek::cli
