/*
 * Brings up the desktop program around one machine, loaded from a folder or made for a single
 * image. Open or OpenImage must succeed first: each loads machine_ and then calls MakeWindow,
 * which wires the Qt services, the main window, the restart runs and the cleaner bridge together;
 * Start then passes on the command line. Only Open creates registry_, and the restart runs are
 * left out when it is null.
 */
#include "app/gui/desktop_program.h"

#include <cstdlib>

#include "app/gui/qt_print.h"
#include "platform/boot_sector.h"
#include "platform/default_machine/default_machine.h"

namespace sorbek::gui {

namespace {
// Often enough for a Stop to arrive well within a quarter of a second.
constexpr uint32_t kPumpIntervalMs = 15;
}  // namespace

// The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF8 to 7 is 15 ms, so
// events are delivered. first_ lets the first call through whatever the clock says.
void ThrottledPump::DoEvents() {
  const uint32_t now = clock_.TickCount();
  if (!first_ && now - last_ < kPumpIntervalMs) return;
  first_ = false;
  // Stored before the delivery, so calls made from inside it are throttled too.
  last_ = now;
  inner_.DoEvents();
}

bool DesktopProgram::Open(const std::string& machine_folder, std::string* error) {
  std::string folder = machine_folder;
  if (folder.empty()) {
    folder = platform::EnsureDefaultMachine(error);
    if (folder.empty()) {
      *error = "no default machine: " + *error + "; name one with --machine DIR";
      return false;
    }
  }
  machine_ = platform::Machine::Load(folder, error);
  if (!machine_) return false;
  registry_ = std::make_unique<platform::Registry>(machine_->Folder() + "/registry.reg");
  MakeWindow();
  return true;
}

bool DesktopProgram::OpenImage(const std::string& path, int partition, std::string* error) {
  machine_ = platform::Machine::ForImage(path, partition, error);
  if (!machine_) return false;
  bool busy = false;
  if (!machine_->DriveImage('C', error, &busy)) return false;
  platform::BootSector boot;
  if (!machine_->ReadBootSector('C', &boot, error)) {
    *error = path + ": " + *error;
    return false;
  }
  if (boot.fat_count != 2) {
    *error = path + ": the volume has " + std::to_string(boot.fat_count) + " FAT" +
             (boot.fat_count == 1 ? "" : "s") + "; Sorbek works only on volumes with two";
    return false;
  }
  MakeWindow();
  return true;
}

void DesktopProgram::MakeWindow() {
  ui::WindowServices services;
  services.boxes = &qt_.message_boxes;
  services.desktop = &qt_.desktop;
  services.pump = &pump_;
  services.forms = &qt_.forms;
  services.clock = &clock_;
  services.text = &text_;
  // end_process is looked up when the program ends, so it may be set after the window is made.
  services.end_process = [this](int code) {
    if (end_process)
      end_process(code);
    else
      std::exit(code);
  };
  // cleaner_ is created after the window, so this must not be called while the window is being
  // constructed.
  services.open_cleaner = [this](const std::string& list, const std::string& group) {
    cleaner_->Open(list, group);
  };
  services.cleaner_folder_found = [this](const std::string& list) {
    return cleaner_->FolderFound(list);
  };
  window_ = std::make_unique<ui::MainWindow>(*machine_, registry_.get(), services);
  // A machine folder has a registry to keep restart entries in; an image on its own has not.
  if (registry_ && !machine_->Folder().empty()) {
    restart_ = std::make_unique<restart::RestartRuns>(*window_, *registry_, &host_programs_);
    window_->SetRestartHooks(restart_.get());
  }
  cleaner_ = std::make_unique<CleanerBridge>(*window_, registry_.get());
  // Null for a lone image; the bridge then closes no programs.
  cleaner_->restart_runs = restart_.get();
  cleaner_->ask_save_path = AskSavePath;
  cleaner_->print_lines = [](const std::vector<std::string>& lines) { return PrintLines(lines); };
  qt_.forms.Attach(window_->GetForm());
}

bool DesktopProgram::Start(const std::string& command_line) { return window_->Start(command_line); }

}  // namespace sorbek::gui
