#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cleaner/inspector.h"
#include "cleaner/lists.h"
#include "engine/disk/error_state.h"
#include "platform/clock.h"
#include "platform/toolkit/toolkit.h"

namespace sorbek::cleaner {

// What the main window gives the cleaner window. Every pointer is required except `forms`,
// `text`, `registry` and `host_stats`.
struct CleanerServices {
  toolkit::MessageBoxService* boxes = nullptr;
  toolkit::Desktop* desktop = nullptr;
  toolkit::EventPump* pump = nullptr;
  toolkit::FormHost* forms = nullptr;
  toolkit::TextRenderer* text = nullptr;
  platform::Clock* clock = nullptr;
  platform::Machine* machine = nullptr;
  platform::FileSystem* fs = nullptr;
  platform::Registry* registry = nullptr;
  engine::ErrorState* err = nullptr;  // its abort flag stops the builders
  HostStats* host_stats = nullptr;
  std::function<platform::FileTime()> now;
  // The `BigMegs` setting.
  std::function<int32_t()> get_big_megs;
  std::function<void(int32_t)> set_big_megs;
  std::string letters = "C";  // the drives the main window offers
  // The main window's `lstInuse` rows and which of them are folders; its current drive.
  std::vector<std::string> fragments;
  std::vector<bool> fragment_folders;
  char current_drive = 'C';
  std::string log_file;
  bool unattended = false;
  int main_left = 0, main_top = 0;  // the main window's corner, pixels
  // Help at a context of the help file.
  std::function<void(int)> show_help;
  // The host's save-file dialog: a host path, empty when cancelled.
  std::function<std::string(const std::string& title)> ask_save_path;
  // Prints lines on the default printer (or into a PDF file); false on a printer error.
  std::function<bool(const std::vector<std::string>& lines)> print_lines;
  // Whether the device is open for the open-file enumeration (Exit then waits).
  std::function<bool()> device_open;
};

// The cleaner window `Xclean`: one list of one category at a time, built on the first
// activation, with Open, Delete, Properties, Print list, Save list, Find, Select all and
// Invert selection.
class CleanerWindow {
 public:
  explicit CleanerWindow(CleanerServices services);
  ~CleanerWindow();
  CleanerWindow(const CleanerWindow&) = delete;
  CleanerWindow& operator=(const CleanerWindow&) = delete;

  // OpenCleanerWindow: shows the list of `category` modally; `group_caption` is the
  // similar-files menu entry ("&Documents...") for "Duplicates".
  void Open(const std::string& category, const std::string& group_caption = "");

  toolkit::Form& GetForm() { return form_; }
  toolkit::ListBox& List(int i) { return *List1[size_t(i)]; }
  const std::string& CleanerCategory() const { return category_; }

  // Commands, as the menus, the popup menu and the keys run them.
  void FileCommand(int index);
  void EditCommand(int index);
  void KeyDown(int key, int shift);
  void FindButton(int index);
  void SizePrompt(int index);
  void PopupCommand(int command);
  void RowRightClick(int list, int row);
  void RowClick(int list, int row);
  void RowDoubleClick(int list, int row);
  bool QueryClose();

  // State.
  int ListMode = -1;
  bool CleanerBusy = false;
  int ActiveList = 1;
  int LastFind = -1;
  int RowWidthMax = 0;
  uint32_t BigFileThreshold = 0;
  std::string PendingDeleteNames;
  // Set when Delete on the windows list chose windows for closing; the main window then
  // closes them.
  bool ClosingApps = false;
  std::vector<WindowRow> WindowsToClose;
  // The processor and memory figures of the last refresh (the gauges' values).
  int MemoryGauge = 0;
  int CpuGauge = 0;
  int ProgressValue = 0;

  std::array<toolkit::ListBox*, 3> List1{};
  std::array<toolkit::Label*, 5> Label2{};

 private:
  void Build();
  void BuildMenus();
  void LoadWindow();
  void FirstActivation();
  void Layout();
  void BuildList();
  void PublishFiles(const CleanerList& list);
  void PublishSimilar(const CleanerList& list);
  void PublishText(const CleanerList& list, int which, bool with_keys);
  void RunResources();
  void SetProgress(int value);
  void PlaceHeaders();
  bool ListFull();
  void SetTabStops(int list);
  std::string SizeColumn(uint32_t bytes) const;
  int TextPixels(const std::string& text) const;
  void NoteWidth(const std::string& row);
  void WorkOutActiveList();
  std::vector<int> SelectedRows() const;
  std::string TargetOf(int row) const;
  void OpenRow(const std::string& verb);
  void DeleteCommand();
  void DeleteFiles(const std::string& caption, bool temps, bool similar);
  void DeleteUrls();
  void DeleteSessions();
  void DeleteWindows();
  void Find();
  void FindNext();
  void PrintList();
  void SaveList();
  void Help();
  void Exit();
  void ShowTip(int row);
  toolkit::Answer Say(const std::string& text, int style, const std::string& title = "");
  bool Abort() const { return s_.err->abort; }
  CleanerEnv Env();

  CleanerServices s_;
  toolkit::Form form_{"Xclean"};
  std::string category_;
  std::string group_caption_;
  std::string published_caption_;
  bool first_activation_done_ = false;
  bool closing_ = false;
  bool partial_ = false;  // the list limit was met
  uint32_t big_megs_ = 1;
  std::vector<ListRow> rows_;  // what the shown list's rows stand for, by item data
  std::vector<std::string> url_continuations_;
};

}  // namespace sorbek::cleaner
