// close-apps, clean-restart and batch --after-restart: the restart-time runs of the main
// window, from a terminal.
#include <iostream>
#include <memory>

#include "app/cli/commands.h"
#include "app/cli/terminal_boxes.h"
#include "platform/default_machine/default_machine.h"
#include "platform/toolkit/toolkit.h"
#include "restart/restart_runs.h"

namespace sorbek::cli {

namespace {

using toolkit::Answer;

// The main window's logic without a window, on a machine folder.
struct Session {
  // The order of the members matters: they are destroyed in reverse, so runs goes before the
  // window it refers to, and the window goes before the boxes, desktop, pump, forms and clock
  // whose addresses it was given. The machine and registry outlive them too.
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  TerminalMessageBoxes boxes;
  toolkit::HeadlessDesktop desktop;
  toolkit::ScriptedEventPump pump;
  toolkit::ScriptedFormHost forms;
  platform::SystemClock clock;
  std::unique_ptr<ui::MainWindow> window;
  std::unique_ptr<restart::RestartRuns> runs;
  bool ended = false;

  explicit Session(bool yes) : boxes(yes) {}
  // Has to succeed before anything else is used, since window and runs are null until then. On
  // failure the reason is already printed and the caller just returns its exit code.
  bool Open(const Args& args) {
    std::string error;
    std::string folder = args.Get("machine");
    // When the default machine cannot be provided, folder stays empty, the load is skipped and
    // machine stays null. The one test below thus covers both failures, with the reason in error.
    if (folder.empty()) folder = platform::EnsureDefaultMachine(&error);
    if (!folder.empty()) machine = platform::Machine::Load(folder, &error);
    if (!machine) {
      std::cerr << "sorbek-cli: " << error << "\n";
      return false;
    }
    registry = std::make_unique<platform::Registry>(folder + "/registry.reg");
    // The services hold addresses of this object's members, and the lambda holds this, so a
    // Session must stay where it was constructed.
    ui::WindowServices s;
    s.boxes = &boxes;
    s.desktop = &desktop;
    s.pump = &pump;
    s.forms = &forms;
    s.clock = &clock;
    // A request to end the process only sets a flag here. Control comes back to the command, which
    // still has to print its closing message and return an exit code.
    s.end_process = [this](int) { ended = true; };
    window = std::make_unique<ui::MainWindow>(*machine, registry.get(), s);
    // The utility is not started from here: `machine restart` does the restart.
    runs = std::make_unique<restart::RestartRuns>(*window, *registry, nullptr);
    // The runs object needs the window and the window needs the runs, so both are built first and
    // tied together here, before any command is called.
    window->SetRestartHooks(runs.get());
    if (!window->PrepareWithoutWindow()) {
      std::cerr << "sorbek-cli: " << window->TerminateText() << "\n";
      return false;
    }
    return true;
  }
  // The end of an arranged restart: what to do next, or that it was cancelled.
  int Arranged() {
    // The commands that arrange a restart hand back no result; the window's Exiting flag tells
    // whether one was arranged. Anything else is reported as a stop, not as a failure.
    if (!window->Exiting) {
      std::cout << "Nothing was changed.\n";
      return kExitStopped;
    }
    // Names the loaded machine's own folder, so that the suggested command reaches the same
    // machine without relying on the default.
    std::cout << "The restart is arranged. Restart the machine with: sorbek-cli machine restart"
              << (machine->Folder().empty() ? "" : " --machine " + machine->Folder()) << "\n";
    return kExitOk;
  }
};

// Windows that stay open are listed but do not make the command fail: once the session is open,
// the exit code is kExitOk.
int CloseApps(const Args& args) {
  Session s(false);
  if (!s.Open(args)) return kExitFailed;
  s.runs->CloseApplications(false);
  const auto& left = s.runs->Windows().records;
  if (left.empty()) std::cout << "Every window closed.\n";
  for (const auto& w : left) {
    // Works on a copy, so that MayStayOpen below still gets the title unchanged.
    std::string title = w.title;
    // Control characters become question marks, so a title cannot move the cursor or break the
    // line. The cast matters where char is signed: the byte 0xE9 would be -23 there, below 0x20,
    // and be replaced; as unsigned it is 233 and stays.
    for (char& c : title)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    std::cout << "Still open: \"" << title << "\""
              << (restart::MayStayOpen(w.title) ? " (may stay open)" : "") << "\n";
  }
  return kExitOk;
}

// The question, if any, is asked inside CleanRestartCommand. Its outcome is picked up by Arranged
// through the window's state.
int CleanRestart(const Args& args) {
  Session s(args.Has("yes"));
  if (!s.Open(args)) return kExitFailed;
  s.window->CleanRestartCommand();
  return s.Arranged();
}

// Goes from cheap checks to lasting changes: wrong option combinations are refused before a
// machine is loaded, an empty drive list before the question is asked, and settings are written
// only after a yes. Keep that order, or a refused job would leave traces in the settings.
int BatchAfterRestart(const Args& args) {
  if (!args.Has("after-restart")) {
    std::cerr << "sorbek-cli: batch needs --after-restart (to defragment at once, use defrag)\n";
    return kExitUsage;
  }
  if (args.Has("shutdown") && args.Has("no-shutdown")) {
    std::cerr << "sorbek-cli: --shutdown and --no-shutdown exclude each other\n";
    return kExitUsage;
  }
  Session s(args.Has("yes"));
  if (!s.Open(args)) return kExitFailed;
  // A reference to the window's own settings, so the changes made below are seen by the window and
  // not just by this function.
  ui::Settings& settings = s.window->GetSettings();
  // What this job does: the drives named (else the Batch page's list) and a shutdown only
  // when asked for. Stored only once the restart is agreed to.
  const std::string drives = args.Has("drives") ? args.Get("drives") : settings.values.BatchDefrag;
  // Taken from the option alone, not from the stored flag. A BatchOff left on by an earlier job is
  // therefore turned off when --shutdown is missing, and --no-shutdown gives the same false as no
  // option at all.
  const bool shutdown = args.Has("shutdown");
  // Reached when neither the option nor the stored list names a drive, and also when --drives is
  // given an empty value.
  if (drives.empty()) {
    std::cerr << "sorbek-cli: no drives for the batch job: give --drives C,D\n";
    return kExitUsage;
  }
  if (s.boxes.Show({nullptr,
                    "Restart the system so that your drives\rcan be defragmented before other\r"
                    "applications are loaded?",
                    toolkit::mb::kYesNo | toolkit::mb::kIconQuestion, "Sorbek"}) != Answer::kYes) {
    std::cout << "Nothing was changed.\n";
    return kExitStopped;
  }
  // Each setting is written twice, to its field in values and under its name through SetSetting.
  // Change both together, or the two would disagree.
  settings.values.BatchDefrag = drives;
  settings.SetSetting("BatchDefrag", drives);
  settings.values.BatchOff = shutdown;
  settings.SetSetting("BatchOff", shutdown);
  settings.values.BatchNow = false;
  settings.SetSetting("BatchNow", false);
  std::cout << "Drives " << drives << "; "
            << (shutdown ? "the machine shuts down after the job.\n"
                         : "the machine stays on after the job.\n");
  // Called last, when the settings the restarted job depends on are in place.
  s.runs->ArrangeRestart("0", true);
  return s.Arranged();
}

// Offered by the two commands that ask before a restart. close-apps does not offer it and opens
// its session with false.
OptionSpec YesOption() {
  return {"yes", OptionKind::kFlag, "", "answer every question so that the operation goes on",
          nullptr};
}

}  // namespace

CommandSpec CloseAppsCommand() {
  CommandSpec c;
  c.name = "close-apps";
  c.summary = "ask the machine's programs to close their windows";
  c.description =
      "Does what the Tools menu's \"Close applications\" does: every top-level window of the\n"
      "machine is asked to close, and after three seconds the windows that stayed open are\n"
      "listed.";
  c.options = {MachineOption("the machine folder (default: the default machine)")};
  c.run = CloseApps;
  return c;
}

CommandSpec CleanRestartCommand() {
  CommandSpec c;
  c.name = "clean-restart";
  c.summary = "arrange a restart with nothing else running";
  c.description =
      "Does what the File menu's \"Clean restart...\" does: other programs are closed, the\n"
      "network users disconnected, the startup programs set aside and Sorbek's RunOnce entry\n"
      "written. Then restart the machine with \"machine restart\"; everything is put back\n"
      "when the Sorbek started at the logon is closed. Exit code 3 when a question was\n"
      "answered so that nothing was changed.";
  c.options = {MachineOption("the machine folder (default: the default machine)"), YesOption()};
  c.run = CleanRestart;
  return c;
}

CommandSpec BatchCommand() {
  CommandSpec c;
  c.name = "batch";
  c.summary = "arrange a batch defrag that runs right after a restart";
  c.description =
      "With --after-restart: arranges that Sorbek defragments the batch drives unattended\n"
      "right after the next restart (\"machine restart\"), before other programs load, and\n"
      "puts the startup programs back afterwards. --drives sets the drive list (stored as\n"
      "the Batch page's list), --shutdown shuts the machine down after the job (without it,\n"
      "or with --no-shutdown, the machine stays on; the Batch page's flag follows). Nothing\n"
      "is stored unless the restart is agreed to. Exit code 3 when a question was answered\n"
      "so that nothing was changed.";
  // --shutdown and --no-shutdown are both accepted here; BatchAfterRestart refuses them when given
  // together.
  c.options = {MachineOption("the machine folder (default: the default machine)"),
               YesOption(),
               {"after-restart", OptionKind::kFlag, "", "run the job after a restart", nullptr},
               {"drives", OptionKind::kValue, "LIST", "the drives, as C,D", nullptr},
               {"shutdown", OptionKind::kFlag, "", "shut the machine down after the job",
                nullptr},
               {"no-shutdown", OptionKind::kFlag, "",
                "leave the machine on after the job (also without either option)", nullptr}};
  c.run = BatchAfterRestart;
  return c;
}

}  // namespace sorbek::cli
