// swapfile TARGET --min MB [--max MB]: the Tools menu's "Swapfile setup..." from a terminal,
// carried through every stage and restart it needs.
#include "app/cli/swapfile_setup.h"

#include <iostream>

#include "app/cli/json_output.h"
#include "app/cli/terminal_boxes.h"
#include "engine/optimizer/swap_stages.h"
#include "platform/default_machine/default_machine.h"
#include "restart/restart_chain.h"
#include "ui/main/swap_stage_machine.h"

namespace sorbek::cli {

namespace {

// One step of the run for the JSON report: the setup itself, then each restart job that parsed as
// a stage command.
struct StageRecord {
  std::string command;  // "" for the setup before the first restart
  int stage = engine::kSetupBeforeRestart;
  bool restart_arranged = false;
};

// Plays the Swap page: the drive and the sizes typed in, OK pressed. A page that stays open
// (a size refused) is closed by the form host as if cancelled.
void PlaySwapPage(restart::HeadlessSession& s, int drive_index, const std::string& minimum,
                  const std::string& maximum) {
  // The page opens later, from StartSwapfileSetup, after this function has returned; the handler
  // therefore captures copies of the index and the sizes.
  s.forms.OnModal("Settings", [=](toolkit::Form& form) {
    auto* drives = form.FindAs<toolkit::ComboBox>("Combo", 1);
    int item = -1;
    // Items are matched by the drive index stored with them, not by position or text. A missing
    // combo box leaves item at -1, the same as a drive that is not offered.
    for (int i = 0; drives && i < drives->ListCount(); ++i)
      if (drives->ItemData(i) == drive_index) item = i;
    if (item < 0) {
      std::cout << "Drive " << engine::DriveLetterOf(drive_index)
                << ": cannot take a swap file (it cannot be read or has no room).\n";
      // Button 1 dismisses the page without entering sizes, so the modal call can return and the
      // setup is not started.
      form.FindAs<toolkit::CommandButton>("SwapCmd", 1)->Click.Raise();
      return;
    }
    drives->UserChooseItem(item);
    form.FindAs<toolkit::TextBox>("Txt", 3)->SetText(minimum);
    form.FindAs<toolkit::TextBox>("Txt", 4)->SetText(maximum);
    form.FindAs<toolkit::CommandButton>("SwapCmd", 0)->Click.Raise();
  });
}

}  // namespace

// Runs in two parts. A first session presses through the Swap page and arranges a restart; a
// RestartChain then plays the restarts and their jobs until the work ends. Callbacks on the chain
// print progress and collect the stages, and success is judged by the last stage reporting itself
// finished, not by the chain merely running through.
int RunSwapfileSetup(const Args& args) {
  const bool json = args.Has("json");
  // Under --json the readable text moves to stderr, so that stdout carries the JSON document.
  std::ostream& out = json ? std::cerr : std::cout;
  const std::string target = args.positional.empty() ? "" : args.positional[0];
  if (!IsDriveLetter(target)) {
    std::cerr << "sorbek-cli: swapfile needs a drive of a machine (C:), not " << target << "\n";
    return kExitUsage;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
  std::string error;
  std::string folder = args.Get("machine");
  // EnsureDefaultMachine is called just when no --machine was given; a folder still empty after it
  // means failure, with the reason in error.
  if (folder.empty()) folder = platform::EnsureDefaultMachine(&error);
  if (folder.empty()) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  TerminalMessageBoxes boxes(args.Has("yes"), out);
  platform::SystemClock clock;
  // The same object goes to the first session and then to the chain, which is how what the setup
  // noted there reaches the restarts, so it must outlive both.
  restart::NotedHostPrograms host;
  std::vector<StageRecord> stages;
  auto print_checklist = [&](int stage) {
    out << engine::ChecklistText(engine::ChecklistOfStage(stage)) << std::flush;
  };

  // The setup, as the Swap page's OK and the question after it start it.
  bool arranged = false;
  std::string message, code;
  {
    // The inner block closes this session before the chain begins to work on the same folder. What
    // is needed later, arranged and message, is declared outside it.
    restart::HeadlessSession s;
    if (!s.Open(folder, boxes, clock, &host, &error)) {
      std::cerr << "sorbek-cli: " << error << "\n";
      return kExitFailed;
    }
    ui::MainWindow& w = *s.window;
    if (!w.PrepareWithoutWindow()) {
      std::cerr << "sorbek-cli: " << w.TerminateText() << "\n";
      return kExitFailed;
    }
    const int drive = engine::DriveIndexOfPath(std::string(1, letter) + ":");
    if (!w.DriveVisible(drive)) {
      std::cerr << "sorbek-cli: the machine has no drive " << letter << ":\n";
      return kExitFailed;
    }
    w.SelectDrive(drive);
    // The page handler must be in place before StartSwapfileSetup opens the page. Without --max
    // the maximum is typed as "0".
    PlaySwapPage(s, drive, args.Get("min"), args.Get("max", "0"));
    out << "Swapfile setup on " << letter << ":\n";
    print_checklist(engine::kSetupBeforeRestart);
    w.StartSwapfileSetup();
    // The window wants to exit just when a restart has been arranged, so Exiting tells whether the
    // setup really started; a refused size or drive leaves it false.
    arranged = w.Exiting;
    message = w.LastReport().text;
    stages.push_back({"", engine::kSetupBeforeRestart, arranged});
    if (!arranged) {
      out << "The swapfile setup did not start; nothing was left changed.\n";
    }
  }

  bool finished = false;
  bool chain_ok = true;
  if (arranged) {
    restart::RestartChain chain;
    chain.folder = folder;
    chain.boxes = &boxes;
    chain.clock = &clock;
    chain.boot_line = [&](const std::string& line) {
      if (!json) out << "  " << line << "\n";
    };
    chain.before_job = [&](const std::string& argument) {
      // The restart's argument decides the text: one that parses as a stage command gets its stage
      // number and checklist, any other is shown as a plain start.
      engine::SwapStageCommand c;
      if (engine::ParseSwapStageCommand(argument, &c)) {
        out << "Restart; stage " << c.stage << " (" << argument << ")\n";
        print_checklist(c.stage);
      } else {
        out << "Restart; Sorbek starts" << (argument.empty() ? "" : " with " + argument) << "\n";
      }
      return true;
    };
    chain.after_job = [&](const std::string& argument, restart::HeadlessSession& s) {
      engine::SwapStageCommand c;
      // Starts that are not stage commands add no record and cannot change the result.
      if (!engine::ParseSwapStageCommand(argument, &c)) return;
      stages.push_back({argument, c.stage, s.window->Exiting});
      // Stage 4 has to be reached and also report itself finished; reaching it is not enough for
      // exit code 0.
      if (c.stage == 4 && s.window->SwapStages().finished) finished = true;
      // Keeps the last report that had text, so a later silent stage does not wipe out the message
      // for the JSON result.
      if (!s.window->LastReport().text.empty()) message = s.window->LastReport().text;
    };
    chain_ok = chain.Run(host, &error);
    if (!chain_ok) std::cerr << "sorbek-cli: " << error << "\n";
    if (finished) {
      out << engine::ChecklistText({engine::kChecklistSteps, -1});
      // A chain that failed has already printed its own error, so the "did not finish" line is
      // kept for a chain that ran through without completing the swap file.
      out << "The swap file is in place: " << letter << ":\\WIN386.SWP\n";
    } else if (chain_ok) {
      out << "The swapfile setup did not finish.\n";
    }
  }
  const int exit_code = finished ? kExitOk : kExitFailed;
  if (json) {
    Json j = JsonHeader("swapfile", nullptr);
    j["target"] = {{"drive", std::string(1, letter) + ":"}, {"machine", folder}};
    // Reports the sizes as asked for on the command line, not as read back from the machine; a
    // missing --max appears as 0, the same value the page was given.
    j["minimum_mb"] = std::stoll(args.Get("min"));
    j["maximum_mb"] = std::stoll(args.Get("max", "0"));
    Json list = Json::array();
    // The setup has no restart command, so its record reads command null and stage "setup"; later
    // records carry the command's text and a stage number.
    for (const StageRecord& r : stages)
      list.push_back(
          {{"command", r.command.empty() ? Json(nullptr) : Json(r.command)},
           {"stage", r.stage == engine::kSetupBeforeRestart ? Json("setup") : Json(r.stage)},
           {"restart_arranged", r.restart_arranged}});
    j["stages"] = list;
    j["finished"] = finished;
    j["result"] = {{"exit_code", exit_code},
                   {"stopped", false},
                   {"failed", !finished},
                   {"message", message},
                   {"code", code}};
    PrintJson(j);
  }
  return exit_code;
}

}  // namespace sorbek::cli
