/*
 * Runs the cleaner on behalf of the main window. Open either hands a shell folder to Explorer or
 * fills a CleanerServices with pointers and callbacks into the main window, runs a CleanerWindow
 * on it and then acts on what that window left behind: the shared abort flag and the windows
 * picked for closing. FolderFound answers from the same folder search that Open uses for the shell
 * folders.
 */
#include "app/gui/cleaner_bridge.h"

#include "cleaner/cleaner_folders.h"
#include "cleaner/cleaner_window.h"
#include "cleaner/shell_open.h"
#include "platform/fatfs/fat_time.h"
#include "restart/restart_runs.h"
#include "ui/main/main_window.h"

namespace sorbek::gui {

CleanerBridge::CleanerBridge(ui::MainWindow& main, platform::Registry* registry)
    : main_(main), registry_(registry) {}

bool CleanerBridge::FolderFound(const std::string& list) {
  const cleaner::CleanerFolders f =
      cleaner::FindCleanerFolders(main_.FileSystem(), registry_, main_.GetMachine());
  if (list == "Temps") return !f.temp.empty();
  if (list == "Cookies") return !f.cookies.empty();
  if (list == "Downloaded") return !f.downloaded.empty();
  if (list == "History") return !f.history.empty();
  if (list == "TempInternet") return !f.temp_internet.empty();
  // Names without a folder of their own are not held back: any other list counts as found.
  return true;
}

void CleanerBridge::Open(const std::string& list, const std::string& group_caption) {
  const ui::WindowServices& ws = main_.Services();
  if (list == "Downloaded" || list == "History") {
    // The shell's folder window: Explorer started on the machine.
    const cleaner::CleanerFolders f =
        cleaner::FindCleanerFolders(main_.FileSystem(), registry_, main_.GetMachine());
    std::string message;
    if (!cleaner::ShellOpen(main_.FileSystem(), main_.GetMachine(), "open",
                            list == "History" ? f.history : f.downloaded, &message))
      main_.GetMessages().ShowMessage(message, toolkit::mb::kIconExclamation);
    return;
  }
  cleaner::CleanerServices s;
  s.boxes = ws.boxes;
  s.desktop = ws.desktop;
  s.pump = ws.pump;
  s.forms = ws.forms;
  s.text = ws.text;
  s.clock = ws.clock;
  s.machine = &main_.GetMachine();
  s.fs = &main_.FileSystem();
  s.registry = registry_;
  s.err = &main_.err;
  // Figures supplied from outside win; without them the bridge's own proc_stats_ is used.
  s.host_stats = host_stats ? host_stats : &proc_stats_;
  s.now = [] { return platform::fatfs::HostNow(); };
  s.get_big_megs = [this] { return main_.GetSettings().values.BigMegs; };
  // Both the value in memory and the stored setting are written, so get_big_megs returns the new
  // number at once.
  s.set_big_megs = [this](int32_t v) {
    main_.GetSettings().values.BigMegs = v;
    main_.GetSettings().SetSetting("BigMegs", v);
  };
  s.letters.clear();
  for (int i = 1; i <= 24; ++i)
    if (main_.DriveVisible(i)) s.letters += engine::DriveLetterOf(i);
  // fragments and fragment_folders run in parallel, so each pass adds to both. An item data of -1
  // marks a folder.
  for (int i = 0; i < main_.lstInuse->ListCount(); ++i) {
    s.fragments.push_back(main_.lstInuse->List(i));
    s.fragment_folders.push_back(main_.lstInuse->ItemData(i) == -1);
  }
  const int current = main_.CurrentDrive();
  // A negative index means that no drive is chosen; C stands in.
  s.current_drive = current >= 0 ? engine::DriveLetterOf(current) : 'C';
  s.log_file = main_.log.LogFile;
  s.unattended = main_.program.Unattended;
  s.main_left = main_.GetForm().Left();
  s.main_top = main_.GetForm().Top();
  s.show_help = [this](int context) { main_.GetMessages().ShowHelp(1, context); };
  s.ask_save_path = ask_save_path;
  s.print_lines = print_lines;

  cleaner::CleanerWindow window(s);
  window.Open(list, group_caption);
  // The window leaves its stop request behind; it must not stop the next run.
  main_.err.abort = false;
  // Without ClosingApps the list is ignored, even when it has entries.
  if (!window.ClosingApps || window.WindowsToClose.empty()) return;
  // The chosen programs are closed as Close applications closes them: asked, waited for,
  // and the main window shows what stayed open.
  if (!restart_runs) return;
  std::vector<uint32_t> handles;
  for (const cleaner::WindowRow& w : window.WindowsToClose) handles.push_back(w.handle);
  std::vector<std::string> stayed;
  restart_runs->CloseChosenApplications(handles, &stayed);
  if (stayed.empty()) return;
  // Titles follow on lines of their own: two windows A and B left open give "These windows did not
  // close:\rA\rB".
  std::string text =
      stayed.size() == 1 ? "This window did not close:" : "These windows did not close:";
  for (const std::string& title : stayed) text += "\r" + title;
  main_.GetMessages().ShowMessage(text, toolkit::mb::kIconExclamation);
}

}  // namespace sorbek::gui
