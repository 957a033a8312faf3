/*
 * Shows a modal dialog for choosing a file and returns its path, or an empty string when nothing
 * was chosen. ShowFileDialog gathers the drives and the start folder, and Run prepares the form
 * and blocks in ShowModal. Meanwhile the control handlers move through folders with ChangeFolder,
 * which refills the list, until Confirm accepts a name or Cancel ends it. The handlers hand the
 * outcome to Run through result_, and folder_ is the base for names typed without a drive.
 */
#include "ui/main/file_dialog.h"

#include <algorithm>
#include <cctype>

#include "ui/main/main_window.h"

namespace sorbek::ui {

using namespace platform::win32;

namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, so a char above 127 goes through unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Item data of the entries: what a line stands for.
constexpr int kUp = 1, kFolder = 2, kFile = 3;

}  // namespace

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // "*.*" is taken as everything; the matcher below would demand a dot and so miss a name like
  // README.
  if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
  const std::string n = Upper(name), p = Upper(pattern);
  // Iterative wildcard match with one back-track point.
  size_t i = 0, j = 0, star = std::string::npos, mark = 0;
  // On a mismatch after a star, the star takes one more character and matching resumes behind it.
  // With AAB against *AB, the star first takes nothing and B fails on the second A; it then takes
  // the first A, and AB matches the rest.
  while (i < n.size()) {
    if (j < p.size() && (p[j] == '?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == '*') {
      star = j++;
      mark = i;
    } else if (star != std::string::npos) {
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '*') ++j;
  return j == p.size();
}

FileDialog::FileDialog(platform::FileSystem& fs, const std::vector<char>& drives,
                       toolkit::MessageBoxService& boxes, toolkit::Desktop& desktop)
    : fs_(fs), boxes_(boxes), desktop_(desktop) {
  form_.Move(0, 0, 420, 330);
  drive_ = &form_.Add<toolkit::ComboBox>("Drive");
  drive_->Move(10, 10, 120, 22);
  drive_->SetStyle(toolkit::ComboStyle::kDropDownList);
  for (char letter : drives) drive_->AddItem(std::string(1, letter) + ":");
  path_ = &form_.Add<toolkit::Label>("Path");
  path_->Move(140, 14, 270, 18);
  entries_ = &form_.Add<toolkit::ListBox>("Entries");
  entries_->Move(10, 40, 400, 200);
  auto& name_title = form_.Add<toolkit::Label>("NameTitle");
  name_title.SetCaption("File name:");
  name_title.Move(10, 252, 70, 18);
  name_ = &form_.Add<toolkit::TextBox>("FileName");
  name_->Move(84, 248, 326, 22);
  auto& ok = form_.Add<toolkit::CommandButton>("DialogCmd", 0);
  ok.SetCaption("OK");
  ok.Move(230, 290, 80, 24);
  ok.SetDefault(true);
  auto& cancel = form_.Add<toolkit::CommandButton>("DialogCmd", 1);
  cancel.SetCaption("Cancel");
  cancel.Move(330, 290, 80, 24);
  cancel.SetCancel(true);

  // The handlers capture this, so the dialog object must stay at its address for as long as the
  // form can raise events.
  ok.Click.Connect([this] { Confirm(); });
  cancel.Click.Connect([this] { Cancel(); });
  entries_->Click.Connect([this] { EntryClicked(); });
  entries_->DblClick.Connect([this] { EntryOpened(); });
  drive_->Click.Connect([this] {
    const int i = drive_->ListIndex();
    if (i >= 0 && !ChangeFolder(drive_->List(i))) desktop_.Beep();
  });
  // Closing the window itself counts as cancelling.
  form_.QueryUnload.Connect([this](toolkit::CloseReason, bool&) { result_.clear(); });
}

// Lists a folder given as a drive path, with or without trailing backslashes. The new listing is
// collected completely before any member or control changes, so on false the old folder is still
// shown and usable.
bool FileDialog::ChangeFolder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 2 && f.back() == '\\') f.pop_back();
  if (f.size() < 2 || f[1] != ':') return false;
  platform::FindData data;
  platform::Handle h = fs_.FindFirstFile(f + "\\*", &data);
  // These two errors mean that the folder has no entries, as in an empty root, which lacks even
  // "." and "..". Any other error means it cannot be listed.
  if (h == platform::kInvalidHandleValue && fs_.GetLastError() != kErrorFileNotFound &&
      fs_.GetLastError() != kErrorNoMoreFiles)
    return false;
  std::vector<std::string> folders, files;
  if (h != platform::kInvalidHandleValue) {
    do {
      if (data.name == "." || data.name == "..") continue;
      if (data.attributes & kAttributeVolumeLabel) continue;
      // Folders are listed whatever the pattern, so that the user can still walk through them.
      if (data.attributes & kAttributeDirectory)
        folders.push_back(data.name);
      else if (MatchesPattern(data.name, pattern_) ||
               (!data.short_name.empty() && MatchesPattern(data.short_name, pattern_)))
        files.push_back(data.name);
    } while (fs_.FindNextFile(h, &data));
    fs_.FindClose(h);
  }
  auto by_name = [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  folder_ = f;
  // A root is held as "C:" so that a backslash and a name can be appended as for any folder; the
  // backslash is added for display.
  path_->SetCaption(f.size() == 2 ? f + "\\" : f);
  entries_->Clear();
  if (f.size() > 2) {
    entries_->AddItem("..");
    entries_->SetItemData(entries_->NewIndex(), kUp);
  }
  for (const std::string& name : folders) {
    // EntryOpened strips these brackets again, and the item data tells a folder from a file whose
    // own name has brackets.
    entries_->AddItem("[" + name + "]");
    entries_->SetItemData(entries_->NewIndex(), kFolder);
  }
  for (const std::string& name : files) {
    entries_->AddItem(name);
    entries_->SetItemData(entries_->NewIndex(), kFile);
  }
  for (int i = 0; i < drive_->ListCount(); ++i)
    if (Upper(drive_->List(i)) == Upper(f.substr(0, 2))) drive_->SetListIndex(i);
  return true;
}

void FileDialog::EntryClicked() {
  const int i = entries_->ListIndex();
  // A folder leaves the name box alone, so a name already typed survives browsing.
  if (i >= 0 && entries_->ItemData(i) == kFile) name_->SetText(entries_->List(i));
}

void FileDialog::EntryOpened() {
  const int i = entries_->ListIndex();
  if (i < 0) return;
  if (entries_->ItemData(i) == kUp) {
    // Cuts the last part: "C:\A\B" becomes "C:\A", and "C:\A" becomes "C:". A root has no ".."
    // line, so there is a backslash to find.
    ChangeFolder(folder_.substr(0, folder_.rfind('\\')));
  } else if (entries_->ItemData(i) == kFolder) {
    const std::string item = entries_->List(i);
    ChangeFolder(folder_ + "\\" + item.substr(1, item.size() - 2));
  } else {
    Confirm();
  }
}

// Accepts the name in the box or explains why not. Each refusal returns without hiding the form,
// so the user can correct the name.
void FileDialog::Confirm() {
  std::string name = name_->Text();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) {
    // OK on a folder opens it.
    const int i = entries_->ListIndex();
    // Files are excluded here because EntryOpened would call Confirm again for them, with the name
    // still empty.
    if (i >= 0 && entries_->ItemData(i) != kFile) EntryOpened();
    return;
  }
  std::string path = name.size() > 1 && name[1] == ':' ? name : folder_ + "\\" + name;
  const uint32_t attributes = fs_.GetFileAttributes(path);
  // A folder's name is a request to go there, not a result, so this is tested before the file
  // checks.
  if (attributes != kInvalidFileAttributes && (attributes & kAttributeDirectory)) {
    name_->SetText("");
    if (!ChangeFolder(path)) desktop_.Beep();
    return;
  }
  const std::string parent = path.substr(0, path.rfind('\\'));
  // The parent of "C:\A.TXT" is "C:", two characters long; a root counts as existing without being
  // looked up.
  const bool parent_exists =
      parent.size() == 2 || fs_.GetFileAttributes(parent) != kInvalidFileAttributes;
  if ((flags_ & kDialogFileMustExist) && attributes == kInvalidFileAttributes) {
    toolkit::ShowMessageBox(boxes_, &form_, path + "\rFile not found.",
                            toolkit::mb::kIconExclamation);
    return;
  }
  if ((flags_ & kDialogPathMustExist) && !parent_exists) {
    toolkit::ShowMessageBox(boxes_, &form_, path + "\rPath not found.",
                            toolkit::mb::kIconExclamation);
    return;
  }
  if ((flags_ & kDialogOverwritePrompt) && attributes != kInvalidFileAttributes) {
    if (toolkit::ShowMessageBox(
            boxes_, &form_, path + " already exists.\rDo you want to replace it?",
            toolkit::mb::kYesNo + toolkit::mb::kIconExclamation) != toolkit::Answer::kYes)
      return;
  }
  // The path as the file system spells it, when it exists.
  std::string long_path;
  if (attributes != kInvalidFileAttributes && fs_.GetLongPathName(path, &long_path))
    path = long_path;
  // Set before hiding, since Run reads it once ShowModal returns.
  result_ = path;
  form_.Hide();
}

void FileDialog::Cancel() {
  result_.clear();
  form_.Hide();
}

std::string FileDialog::Run(toolkit::FormHost* host, const std::string& folder,
                            const std::string& file_name, const std::string& pattern,
                            const std::string& title, int flags) {
  flags_ = flags | kDialogPathMustExist;
  // Must be set before ChangeFolder, which filters files by it.
  pattern_ = pattern;
  result_.clear();
  form_.SetCaption(title.empty() ? (flags & kDialogOverwritePrompt ? "Save As" : "Open") : title);
  name_->SetText(file_name);
  // A remembered folder may have gone, so the first listed drive is tried next; if that fails too,
  // the dialog is not shown.
  if (!ChangeFolder(folder)) {
    const std::string fallback = drive_->ListCount() > 0 ? drive_->List(0) : "C:";
    if (!ChangeFolder(fallback)) return "";
  }
  if (!host) return "";
  form_.SetHost(host);
  form_.ShowModal();
  return result_;
}

std::string ShowFileDialog(MainWindow& main, std::string& folder, const std::string& file_name,
                           const std::string& pattern, const std::string& /*description*/,
                           const std::string& title, const toolkit::Form* owner, int flags) {
  std::vector<char> drives;
  for (int i = 0; i < engine::kDriveEntries; ++i)
    if (main.DriveVisible(i)) drives.push_back(engine::DriveLetterOf(i));
  FileDialog dialog(main.FileSystem(), drives, *main.Services().boxes, main.Desk());
  if (owner) dialog.GetForm().Move(owner->Left() + 20, owner->Top() + 20, 420, 330);
  std::string start = folder;
  if (start.empty()) {
    const int current = main.CurrentDrive();
    start = current >= 0 ? std::string(1, engine::DriveLetterOf(current)) + ":" : "C:";
  }
  const std::string path =
      dialog.Run(main.Services().forms, start, file_name, pattern, title, flags);
  // The caller's folder follows the chosen file, so the next dialog opens there; after a cancel it
  // stays as it was.
  if (!path.empty()) folder = path.substr(0, path.rfind('\\'));
  return path;
}

}  // namespace sorbek::ui
