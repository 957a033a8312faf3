// machine job | recover: the desktop program's restart-time work without a display.
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/cli/commands.h"
#include "app/cli/terminal_boxes.h"
#include "platform/boot/host_programs.h"
#include "platform/default_machine/default_machine.h"
#include "restart/restart_chain.h"

namespace sorbek::cli {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MachineFolder(const Args& args) {
  std::string error;
  std::string folder = args.Get("machine");
  if (folder.empty()) folder = platform::EnsureDefaultMachine(&error);
  if (folder.empty()) std::cerr << "sorbek-cli: " << error << "\n";
  return folder;
}

// The main window's start with `argument`, as the program started at logon runs it, on a
// window nobody sees: questions are printed and answered so that the job goes on only
// where that is safe (or as --yes says).
int RunJob(const Args& args) {
  const std::string folder = MachineFolder(args);
  if (folder.empty()) return kExitFailed;
  TerminalMessageBoxes boxes(args.Has("yes"));
  platform::SystemClock clock;
  platform::SpawnedHostPrograms host;
  restart::HeadlessSession session;
  std::string error;
  if (!session.Open(folder, boxes, clock, &host, &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  const std::string argument = args.positional.empty() ? "" : args.positional[0];
  session.window->Start(argument);
  // Whatever the job hands to the user ends here, as the user's closing of the window would:
  // nobody is there to work in it.
  if (!session.window->Exiting && !session.window->Terminated())
    session.window->GetForm().Close();
  // A shutdown or restart the job asked for is carried out before this ends.
  host.WaitAll();
  return session.window->ExitCode();
}

// The repair of a restart-time run that did not finish, as the desktop program makes it at
// its start: the startup programs set aside come back, and what the run changed in the boot
// files and the registry is put back.
int Recover(const Args& args) {
  const std::string folder = MachineFolder(args);
  if (folder.empty()) return kExitFailed;
  TerminalMessageBoxes boxes(args.Has("yes"));
  platform::SystemClock clock;
  platform::SpawnedHostPrograms host;
  restart::HeadlessSession session;
  std::string error;
  if (!session.Open(folder, boxes, clock, &host, &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  ui::MainWindow& w = *session.window;
  if (!w.PrepareWithoutWindow()) {
    std::cerr << "sorbek-cli: " << w.TerminateText() << "\n";
    return kExitFailed;
  }
  // As the start decides: a swapfile setup under way, or the restart's TEMP folder still in
  // use, calls for the whole repair; otherwise only startup programs may be set aside.
  const bool interrupted = !w.SwapSetupDrive.empty() || w.program.TempDir == w.RestartTempDir;
  const std::string registry_before = ReadWhole(folder + "/registry.reg");
  if (interrupted) {
    session.runs->RecoverInterruptedRestart();
  } else {
    session.runs->RestoreAllStartups();
  }
  if (w.Terminated()) return w.ExitCode();
  host.WaitAll();
  if (interrupted)
    std::cout << "The interrupted restart was undone: the startup programs and the system "
                 "files are back.\n";
  else if (ReadWhole(folder + "/registry.reg") != registry_before)
    std::cout << "The startup programs set aside are back.\n";
  else
    std::cout << "No restart was interrupted and nothing was set aside; nothing was changed.\n";
  return kExitOk;
}

OptionSpec YesFlag() {
  return {"yes", OptionKind::kFlag, "", "answer every question so that the work goes on",
          nullptr};
}

}  // namespace

CommandSpec MachineJobCommand() {
  CommandSpec c;
  c.name = "machine job";
  c.operands = "[ARGUMENT]";
  c.max_operands = 1;
  c.summary = "run the job a restart starts Sorbek for, without a display";
  c.description =
      "Runs what the desktop program does when the machine's logon starts it with ARGUMENT\n"
      "(0 the batch job, 1 the scheduled defrag, 2 a clean restart, ^... the next swapfile\n"
      "setup stage; none: an ordinary start, which repairs an interrupted restart), with no\n"
      "window. A restart started without a display runs its job this way. The exit code is\n"
      "the job's.";
  c.options = {MachineOption("the machine folder (default: the default machine)"), YesFlag()};
  c.run = RunJob;
  return c;
}

CommandSpec MachineRecoverCommand() {
  CommandSpec c;
  c.name = "machine recover";
  c.summary = "undo a restart-time run that did not finish";
  c.description =
      "What the desktop program does at its start after a restart-time run was interrupted\n"
      "(a batch job that never ran, a swapfile setup cut short): the startup programs set\n"
      "aside come back, AUTOEXEC.BAT, WININIT.INI and the TEMP setting are put back and\n"
      "Sorbek's RunOnce entries removed. With nothing interrupted, only the startup programs\n"
      "set aside are put back.";
  c.options = {MachineOption("the machine folder (default: the default machine)"), YesFlag()};
  c.run = Recover;
  return c;
}

}  // namespace sorbek::cli
