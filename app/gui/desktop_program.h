#pragma once
#include <memory>
#include <string>

#include "app/gui/cleaner_bridge.h"
#include "app/gui/qt_services.h"
#include "app/gui/qt_text_renderer.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/boot/host_programs.h"
#include "platform/registry/registry.h"
#include "restart/restart_runs.h"
#include "ui/main/main_window.h"

namespace sorbek::gui {

// Delivers the window's events at most every few milliseconds: the engine yields far more
// often than a person can click, and each delivery costs a trip through the Qt event loop.
class ThrottledPump : public toolkit::EventPump {
 public:
  ThrottledPump(toolkit::EventPump& inner, platform::Clock& clock) : inner_(inner), clock_(clock) {}
  void DoEvents() override;

 private:
  toolkit::EventPump& inner_;
  platform::Clock& clock_;
  uint32_t last_ = 0;
  bool first_ = true;
};

// The desktop program: the machine, its registry, the Qt services and the main window.
// Needs a QApplication.
class DesktopProgram {
 public:
  // Loads the machine of `machine_folder` (the default machine when empty, made on first
  // use). On failure `error` says why.
  bool Open(const std::string& machine_folder, std::string* error);
  // Opens an image file or block device as drive C: of a machine made on the fly, whose
  // settings live in memory with their defaults. `partition` 0 takes the first FAT
  // partition of a partitioned image.
  bool OpenImage(const std::string& path, int partition, std::string* error);
  // The main window's load with the command line; false when the program ends at once.
  bool Start(const std::string& command_line);

  ui::MainWindow& Window() { return *window_; }
  CleanerBridge& Cleaner() { return *cleaner_; }
  QtToolkit& Qt() { return qt_; }
  // Replaces the end of the process (tests).
  std::function<void(int)> end_process;

 private:
  void MakeWindow();

  QtToolkit qt_;
  platform::SystemClock clock_;
  ThrottledPump pump_{qt_.pump, clock_};
  QtTextRenderer text_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<platform::Registry> registry_;
  std::unique_ptr<ui::MainWindow> window_;
  platform::SpawnedHostPrograms host_programs_;
  std::unique_ptr<restart::RestartRuns> restart_;
  std::unique_ptr<CleanerBridge> cleaner_;
};

}  // namespace sorbek::gui
