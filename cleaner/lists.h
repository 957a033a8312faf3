#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cleaner/categories.h"
#include "cleaner/cleaner_folders.h"
#include "cleaner/finders.h"
#include "cleaner/inspector.h"
#include "platform/machine.h"
#include "platform/running_state.h"
#include "platform/shell/recycle_bin.h"

namespace sorbek::cleaner {

// What the lists need of the machine and of the main window.
struct CleanerEnv {
  platform::Machine* machine = nullptr;
  platform::FileSystem* fs = nullptr;
  platform::Registry* registry = nullptr;
  platform::FileTime now = 0;
  const bool* abort = nullptr;
  std::function<void()> pump;
  std::function<void(int)> progress;
  std::string letters = "C";        // the drives the main window offers
  uint32_t big_megs = 1;            // the large-files threshold in MB
  std::string group = "Documents";  // the similar-files group
  // The fragmented files the last analysis listed ("path\tfragments") and which are folders.
  std::vector<std::string> fragments;
  std::vector<bool> fragment_folders;
  char current_drive = 'C';
  std::string log_file;  // the session log on the machine (Sorbek.LOG in the program folder)
  HostStats* host_stats = nullptr;
  // Rows at most in the similar-files and URL-cache lists; `partial` tells more were found.
  size_t list_limit = kListLimit;
};

// One row of a list: its named fields (what the command line prints), what the commands
// act on, and the handle or key of a window or a session.
struct ListRow {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string target;  // a file's full path, a URL, a task or a window title
  int64_t key = 0;
  std::string client;  // network sessions
  platform::FileTime time = 0;
  uint32_t size = 0;
  bool folder = false;
  // False when the row's file has a name no file may have: `target` then shows it escaped
  // and the row is never opened or deleted.
  bool plain = true;
};

struct CleanerList {
  const Category* category = nullptr;
  std::string caption;
  std::vector<ListRow> rows;
  bool partial = false;            // the list limit was reached
  std::vector<std::string> notes;  // damaged indexes and the like, one line each
};

// The running state of the machine (empty for a machine made around one image).
platform::RunningState LoadRunningState(const platform::Machine& machine, std::string* error);
// A finder context over the environment; files held open by the running state count as
// in use.
FinderContext MakeFinderContext(const CleanerEnv& env, const platform::RunningState& state);

// Builds the list of a category. False with `error` for a list that cannot be made (an
// unsafe or missing folder, an unknown group).
bool BuildCleanerList(const Category& category, CleanerEnv& env, CleanerList* out,
                      std::string* error);

// Deletes what the chosen rows stand for: files into the Recycle Bin (temporary files only
// when not in use and 7 days old), URL cache entries, network sessions. (Windows are closed
// by the main window's Close applications.) `gone` tells per row whether it went; `reasons`
// why others stayed.
struct CleanOutcome {
  std::vector<bool> gone;
  std::vector<std::string> reasons;
};
bool CleanRows(const Category& category, CleanerEnv& env, const std::vector<ListRow>& rows,
               CleanOutcome* out, std::string* error);

// The Recycle Bin of a machine, with its INFO2 version and the running state's open files.
platform::RecycleBin MakeRecycleBin(CleanerEnv& env, const platform::RunningState& state);

}  // namespace sorbek::cleaner
