/*
 * Asks open windows to close, reports whether any stayed, and disconnects network users before a
 * shutdown. Requests and their outcome travel through the running state in the machine's folder,
 * which is changed there and then loaded again. The window list is shared: closing refreshes it,
 * and the answer is worked out from what is left. An optional choice of handles narrows both
 * steps.
 */
#include <algorithm>

#include "restart/restart_runs.h"

namespace sorbek::restart {

namespace mb = toolkit::mb;

// Without a machine folder the answer is a default state; a load error is not reported to the
// caller.
platform::RunningState RestartRuns::LoadState() {
  platform::RunningState state;
  std::string error;
  if (!main_.GetMachine().Folder().empty())
    platform::RunningState::Load(main_.GetMachine().Folder(), &state, &error);
  return state;
}

void RestartRuns::Yield() { main_.Pump(); }

// A null choice means every window; an empty one means none.
bool RestartRuns::Chosen(uint32_t handle) const {
  return !chosen_ || std::find(chosen_->begin(), chosen_->end(), handle) != chosen_->end();
}

void RestartRuns::CloseTopWindows() {
  const std::string folder = main_.GetMachine().Folder();
  CollectWindows(LoadState(), &windows_);
  if (folder.empty()) return;
  platform::Clock& clock = *main_.Services().clock;
  const int64_t asked_at = platform::WallClockMs();
  const uint32_t tick = clock.TickCount();
  std::string error;
  // Posted, not waited for: each window answers in its own time. The requests go out
  // together, in one change of the running state.
  std::vector<uint32_t> handles;
  for (const WindowRecord& w : windows_.records)
    if (Chosen(w.handle) && !IsNeverAskedToClose(w.title)) handles.push_back(w.handle);
  const bool asked = !handles.empty();
  if (asked) {
    platform::UpdateRunningState(
        folder, [&](platform::RunningState& s) { return s.RequestClose(handles, asked_at) > 0; },
        &error);
    Yield();
  }
  if (asked) {
    clock.Sleep(3000);
    Yield();
  }
  // The time that passed by the program's clock decides which windows are gone by now.
  const int64_t now = asked_at + int64_t(uint32_t(clock.TickCount() - tick));
  platform::UpdateRunningState(
      folder,
      [&](platform::RunningState& s) {
        s.Settle(now);
        return true;
      },
      &error);
  // Collected again after settling, because the callers judge by the windows that remain.
  CollectWindows(LoadState(), &windows_);
}

// True when no chosen window remains except those that may stay open, or when the user answers No
// to cancelling. Without `ask`, a remaining window always gives false.
bool RestartRuns::CloseApplications(bool ask) {
  bool answer = true;
  main_.Desk().SetMousePointer(toolkit::MousePointer::kArrowHourglass);
  main_.program.ClosingApps = true;
  main_.ShowStatusMessage("Closing applications...");
  CloseTopWindows();
  toolkit::Form& form = main_.GetForm();
  for (const WindowRecord& w : windows_.records) {
    if (!Chosen(w.handle) || MayStayOpen(w.title)) continue;
    // Minimised and brought back, so that the user sees the window that stayed open.
    const toolkit::WindowState previous = form.GetWindowState();
    form.SetWindowState(toolkit::WindowState::kMinimized);
    form.SetWindowState(previous);
    answer = false;
  }
  if (!answer) {
    main_.ShowStatusMessage("");
    if (ask &&
        main_.GetMessages().ShowMessage("Cancel this operation?", mb::kYesNo | mb::kIconQuestion) ==
            static_cast<int>(toolkit::Answer::kNo))
      answer = true;
  }
  main_.program.ClosingApps = false;
  main_.Desk().SetMousePointer(toolkit::MousePointer::kDefault);
  return answer;
}

bool RestartRuns::CloseChosenApplications(const std::vector<uint32_t>& handles,
                                          std::vector<std::string>* stayed) {
  // Borrowed for this one call; it must be cleared afterwards, or the next run would follow a
  // pointer to the caller's list.
  chosen_ = &handles;
  const bool answer = CloseApplications(false);
  chosen_ = nullptr;
  main_.ShowStatusMessage("");
  if (stayed) {
    stayed->clear();
    // Matched by handle alone, so a window that may stay open is listed too, even when the answer
    // is true.
    for (const WindowRecord& w : windows_.records)
      if (std::find(handles.begin(), handles.end(), w.handle) != handles.end())
        stayed->push_back(w.title);
  }
  return answer;
}

bool RestartRuns::DisconnectNetworkUsers() {
  main_.ShowStatusMessage("");
  if (!main_.HasNetworkServer) return true;
  const platform::RunningState state = LoadState();
  const size_t n = state.sessions.size();
  if (n == 0) return true;
  if (main_.GetMessages().ShowMessage(
          "There are " + std::to_string(n) +
              " user(s) connected to your system.\rDisconnect these users and continue "
              "shutdown?",
          mb::kOkCancel) != static_cast<int>(toolkit::Answer::kOk)) {
    // Refusing and failing both set this flag along with the false answer.
    main_.EndSession = true;
    return false;
  }
  int failed = 0;
  std::string error;
  const bool saved = platform::UpdateRunningState(
      main_.GetMachine().Folder(),
      [&](platform::RunningState& s) {
        // Goes through the sessions counted in the question, not those in the state being changed.
        // The key is cut to its low 16 bits, so 0x12345 is passed as 0x2345.
        for (const auto& session : state.sessions)
          if (!s.DeleteSession(session.client, uint16_t(session.key & 0xFFFF))) ++failed;
        return true;
      },
      &error);
  if (!saved || failed > 0) {
    main_.GetMessages().ReportError("Unable to disconnect user");
    main_.EndSession = true;
    return false;
  }
  return true;
}

}  // namespace sorbek::restart
