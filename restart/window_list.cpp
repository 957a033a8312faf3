/*
 * Filters top-level windows by title: CollectWindows rebuilds the list from the running state
 * without hidden or never-collected windows, while the two prefix checks answer later questions
 * about a title.
 */
#include "restart/window_list.h"

namespace sorbek::restart {

namespace {

// Compares whole strings, so a prefix shorter than nine characters matches just the title equal to
// it: "Explorer" fits "Explorer" but not "Explorer - C:".
bool FirstNineIs(const std::string& title, const char* prefix) {
  return title.substr(0, 9) == prefix;
}

}  // namespace

bool IsNeverCollected(const std::string& title) {
  return title.empty() || title == "Power Meter" || title == "Program Manager" ||
         title == "Spooler Process";
}

bool IsNeverAskedToClose(const std::string& title) {
  for (const char* p : {"McAfee Fi", "POProxy", "Socket No"})
    if (FirstNineIs(title, p)) return true;
  return false;
}

bool MayStayOpen(const std::string& title) {
  for (const char* p : {"Accessabi", "BlackICE ", "ConSeal P", "Explorer", "VirusScan",
                        "Norton An", "McAfee Fi", "Permanent", "Centinel ", "Socket No",
                        "Sygate Pe", "Log Viewe", "WINMGMT"})
    if (FirstNineIs(title, p)) return true;
  return false;
}

void CollectWindows(const platform::RunningState& state, WindowList* list) {
  list->records.clear();
  list->records.reserve(25);
  for (const auto& w : state.windows) {
    if (!w.visible || IsNeverCollected(w.title)) continue;
    list->records.push_back({w.handle, w.title.substr(0, 256)});
  }
}

}  // namespace sorbek::restart
