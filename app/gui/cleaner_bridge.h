#pragma once
#include <functional>
#include <string>
#include <vector>

#include "cleaner/inspector.h"

namespace sorbek::platform {
class Registry;
}
namespace sorbek::ui {
class MainWindow;
}
namespace sorbek::restart {
class RestartRuns;
}

namespace sorbek::gui {

// Opens the cleaner window for the main window's menus: gives it the main window's
// machine, drives, settings, fragments, log and services, and afterwards closes the
// windows the active-windows list chose.
class CleanerBridge {
 public:
  CleanerBridge(ui::MainWindow& main, platform::Registry* registry);

  // The host's save dialog and printer (the desktop's Qt dialogs; tests give their own).
  std::function<std::string(const std::string& title)> ask_save_path;
  std::function<bool(const std::vector<std::string>& lines)> print_lines;
  cleaner::HostStats* host_stats = nullptr;
  // Closes the windows the active-windows list chose; none without it (a machine made
  // around one image has no running programs).
  restart::RestartRuns* restart_runs = nullptr;

  void Open(const std::string& list, const std::string& group_caption);
  bool FolderFound(const std::string& list);

 private:
  ui::MainWindow& main_;
  platform::Registry* registry_;
  cleaner::ProcHostStats proc_stats_;
};

}  // namespace sorbek::gui
