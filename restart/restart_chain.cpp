/*
 * Plays a machine's restarts and jobs in one process, fed by a queue of program starts. The noting
 * host only records a start; the chain takes records from the front and either runs the boot code
 * for a restart or opens a fresh windowless session for a job. Both are handed that same host, so
 * whatever they start joins the queue, and the chain ends when it is empty.
 */
#include "restart/restart_chain.h"

#include "platform/boot/utility.h"

namespace sorbek::restart {

// Reports success at once, since nothing is launched. The arguments "--machine", DIR, "r" note
// "r"; with just the first two the argument stays empty.
bool NotedHostPrograms::Start(const std::string& program, const std::vector<std::string>& arguments,
                              std::string*) {
  Started s;
  s.program = program;
  // The machine passes "--machine DIR" first, then the job argument or letter.
  if (arguments.size() >= 3) s.argument = arguments.back();
  started.push_back(s);
  return true;
}

bool HeadlessSession::Open(const std::string& folder, toolkit::MessageBoxService& boxes,
                           platform::Clock& clock, platform::HostPrograms* host,
                           std::string* error) {
  machine = platform::Machine::Load(folder, error);
  if (!machine) return false;
  registry = std::make_unique<platform::Registry>(folder + "/registry.reg");
  ui::WindowServices s;
  s.boxes = &boxes;
  s.desktop = &desktop;
  s.pump = &pump;
  s.forms = &forms;
  s.clock = &clock;
  s.end_process = [](int) {};
  window = std::make_unique<ui::MainWindow>(*machine, registry.get(), s);
  runs = std::make_unique<RestartRuns>(*window, *registry, host);
  window->SetRestartHooks(runs.get());
  return true;
}

bool RestartChain::Run(NotedHostPrograms& host, std::string* error) {
  while (!host.started.empty()) {
    // Copied and erased before it runs, because the run may append to this same vector.
    const NotedHostPrograms::Started next = host.started.front();
    host.started.erase(host.started.begin());
    if (next.program == "sorbek-utility") {
      if (next.argument != "r") continue;  // only a restart hands work on
      if (before_restart && !before_restart()) return true;
      // With max_restarts at 16 the seventeenth request fails; the count carries over between
      // calls of Run.
      if (++restarts > max_restarts) {
        *error = "the jobs asked for more than " + std::to_string(max_restarts) + " restarts";
        return false;
      }
      platform::BootLog log;
      const bool ok = platform::RunUtilityLetter(folder, 'r', &host, &log, error);
      if (boot_line)
        for (const auto& line : log.Lines()) boot_line(line);
      if (!ok) return false;
      continue;
    }
    if (before_job && !before_job(next.argument)) return true;
    HeadlessSession session;
    if (!session.Open(folder, *boxes, *clock, &host, error)) return false;
    session.window->Start(next.argument);
    // A job that hands the window to the user ends here as the user's closing would.
    if (!session.window->Exiting && !session.window->Terminated())
      session.window->GetForm().Close();
    if (after_job) after_job(next.argument, session);
  }
  return true;
}

}  // namespace sorbek::restart
