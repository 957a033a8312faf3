// The Tuneup menu and the menu of Windows' own maintenance tools.
#include "ui/main/main_window.h"
#include "ui/main/options_window.h"

namespace sorbek::ui {

namespace {

constexpr const char* kRestartQuestion =
    "You must restart your computer before the new settings will take effect.\r\r"
    "Do you want to restart your computer now?";

struct SysTool {
  const char* caption;
  int folder;  // 0 Windows folder, 1 system folder, 2 the Windows drive, -1 always shown
  const char* file;
  const char* command;  // empty: the file's full path
};

const SysTool kSysTools[] = {
    {"&Automatic skip driver", 0, "ASD.EXE", "asd.exe"},
    {"&Disk cleanup...", 0, "CLEANMGR.EXE", "Cleanmgr.exe"},
    {"&File signature verification", 0, "SIGVERIF.EXE", "sigverif.exe"},
    {"&Registry checker", 0, "SCANREGW.EXE", "Scanregw.exe"},
    {"&ScanDisk...", -1, "", "Scandskw.exe "},
    {"System &configuration utility", 1, "MSCONFIG.EXE", "msconfig.exe"},
    {"System &configuration editor", 1, "SYSEDIT.EXE", "sysedit.exe"},
    {"System &File checker", 1, "SFC.EXE", "sfc.exe"},
    {"System &information", 2,
     "\\Program Files\\Common Files\\Microsoft Shared\\MSINFO\\MSINFO32.EXE", ""},
    {"&Update information", 0, "QFECHECK.EXE", "qfecheck.exe"},
    {"&Version conflict", 0, "VCMUI.EXE", "vcmui.exe"},
};

}  // namespace

void MainWindow::TuneCommand(const std::string& page) {
  err.abort = false;
  ShowOptionsPage(page);
  if (err.abort) {
    err.abort = false;
    return;
  }
  const int answer = messages_.ShowMessage(kRestartQuestion, toolkit::mb::kOkCancel);
  if (answer != static_cast<int>(toolkit::Answer::kOk)) return;
  if (restart_) {
    restart_->RunUtility("r");
  } else {
    // Without the restart layer the machine restarts the next time it is restarted anyway.
    log.AddLogLine("The new settings take effect when the machine restarts.");
  }
}

void MainWindow::BuildSysToolsMenu() {
  toolkit::MenuItem& menu = AddMenu("SysToolsMenu", -1, "&Windows' tools", nullptr);
  for (int i = 0; i <= 10; ++i) AddMenu("SysTools_", i, kSysTools[i].caption, &menu);
}

// The path a tool's presence is tested by; empty for the one that is always shown.
static std::string SysToolPath(const MainWindow& w, int index) {
  const SysTool& t = kSysTools[index];
  switch (t.folder) {
    case 0:
      return w.program.WindowsDir + "\\" + t.file;
    case 1:
      return w.program.SystemDir + "\\" + t.file;
    case 2:
      return w.WindowsDrive + t.file;
    default:
      return "";
  }
}

void MainWindow::ShowAvailableSysTools() {
  for (int i = 0; i <= 10; ++i) {
    toolkit::Control* item = form_.Find("SysTools_", i);
    if (!item) continue;
    const std::string path = SysToolPath(*this, i);
    item->SetVisible(path.empty() ||
                     fs_.GetFileAttributes(path) != platform::win32::kInvalidFileAttributes);
  }
  // The configuration editor is offered only where the configuration utility is not.
  if (toolkit::Control* editor = form_.Find("SysTools_", 6)) {
    toolkit::Control* utility = form_.Find("SysTools_", 5);
    if (utility && utility->Visible()) editor->SetVisible(false);
  }
}

void MainWindow::RunSysTool(int index) {
  if (index < 0 || index > 10 || !restart_) return;
  const SysTool& t = kSysTools[index];
  std::string command = t.command;
  if (index == 4) {
    command += CurrentDrive() >= 0 ? std::string(1, engine::DriveLetterOf(CurrentDrive())) + ":"
                                   : WindowsDrive;
  } else if (command.empty()) {
    command = SysToolPath(*this, index);
  }
  restart_->RunCommand(command);
}

}  // namespace sorbek::ui
