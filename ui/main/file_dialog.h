#pragma once
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/toolkit/toolkit.h"

namespace sorbek::ui {

class MainWindow;

// Flags of the file dialog.
inline constexpr int kDialogOverwritePrompt = 0x2;
inline constexpr int kDialogPathMustExist = 0x800;
inline constexpr int kDialogFileMustExist = 0x1000;

// A file dialog over the machine's own drives and folders (never the host's), built from
// toolkit controls: a drive box, the folder's entries, a file name box, OK and Cancel. The
// entries list shows ".." (except in a root), then the folders as "[NAME]", then the files
// that match the pattern.
class FileDialog {
 public:
  FileDialog(platform::FileSystem& fs, const std::vector<char>& drives,
             toolkit::MessageBoxService& boxes, toolkit::Desktop& desktop);

  // `folder` like "C:\WINDOWS" (a drive root as "C:"); `pattern` like "*.TXT" (empty: all).
  // Save form when `flags` holds kDialogOverwritePrompt. Answers the chosen full path, or
  // empty when cancelled.
  std::string Run(toolkit::FormHost* host, const std::string& folder, const std::string& file_name,
                  const std::string& pattern, const std::string& title, int flags);

  toolkit::Form& GetForm() { return form_; }
  const std::string& Folder() const { return folder_; }
  // Lists `folder`; false when it cannot be read.
  bool ChangeFolder(const std::string& folder);
  // What OK does with the name box and the selected entry.
  void Confirm();
  void Cancel();

 private:
  void EntryClicked();
  void EntryOpened();

  platform::FileSystem& fs_;
  toolkit::MessageBoxService& boxes_;
  toolkit::Desktop& desktop_;
  toolkit::Form form_{"FileDialog"};
  toolkit::ComboBox* drive_ = nullptr;
  toolkit::Label* path_ = nullptr;
  toolkit::ListBox* entries_ = nullptr;
  toolkit::TextBox* name_ = nullptr;
  std::string folder_;
  std::string pattern_;
  int flags_ = 0;
  std::string result_;
};

// The shared dialog call: the chosen full path, or empty. On a choice `folder` becomes the
// chosen path's folder (no trailing "\"); on cancel it is left as it was.
std::string ShowFileDialog(MainWindow& main, std::string& folder, const std::string& file_name,
                           const std::string& pattern, const std::string& description,
                           const std::string& title, const toolkit::Form* owner, int flags);

// Whether a name matches a pattern with "*" and "?" (case-insensitive).
bool MatchesPattern(const std::string& name, const std::string& pattern);

}  // namespace sorbek::ui
