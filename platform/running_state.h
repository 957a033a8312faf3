#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sorbek::platform {

// What a machine is doing right now: its processes, top-level windows, the network sessions
// of other computers, the files held open and the swap file in use, and whether it runs at
// all. Kept in the machine folder as `running.txt`, a text a person can read and edit:
//
//   # comment lines and blank lines are ignored
//   state running                               running | shutdown
//   process 12 "C:\WINDOWS\EXPLORER.EXE"        id, executable path as Windows reports it
//   window 0x00000A10 12 now shown "Exploring - C:\"
//          handle, owning process id, answer to a close request, visibility, title;
//          the answer is `now` (closes at once), a delay such as `1500ms` (closes that long
//          after the request), or `never` (stays open); a window asked to close carries a
//          last field `asked=<ms since 1970>` until it is gone
//   session 0x0011 ok LAPTOP "ANNA"             key, `ok` or `fails` (deleting it fails),
//                                               client computer, user
//   open 3 0 "C:\WIN386.SWP"                    open kind (1 open for writing, 2 mapped,
//                                               3 both or another kind), holding process id
//                                               (0: the system), path
//   swap "C:\WIN386.SWP" 2048                   the swap file in use and its size in 4 KB pages
//   env TMP "C:\WINDOWS\TEMP"                   the environment the boot left (AUTOEXEC.BAT)
//   program "C:\WINDOWS\NOTEPAD.EXE" now "Untitled - Notepad"
//          what a program shows when it is started: executable path, close answer and the
//          title of its window (a program without a line starts without a window)
//
// Fields are separated by blanks; a field holding blanks or quotes, or an empty one, is
// written in double quotes, with a quote inside doubled. Paths are the machine's Windows
// paths and never name a host file.
enum class CloseAnswer { kAtOnce, kAfterDelay, kStaysOpen };

struct RunningProcess {
  uint32_t id = 0;
  std::string path;
};

struct RunningWindow {
  uint32_t handle = 0;
  uint32_t process = 0;
  CloseAnswer close = CloseAnswer::kAtOnce;
  uint32_t delay_ms = 0;  // for kAfterDelay
  bool visible = true;
  std::string title;
  int64_t asked_at_ms = -1;  // when a close request arrived; -1: never asked
};

struct NetworkSession {
  uint32_t key = 0;
  bool delete_fails = false;
  std::string client;
  std::string user;
};

struct OpenFileEntry {
  int kind = 1;          // 1, 2 or 3 as the device's open-file enumeration reports it
  uint32_t process = 0;  // 0: held by the system
  std::string path;
};

struct ProgramWindowInfo {
  std::string path;
  CloseAnswer close = CloseAnswer::kAtOnce;
  uint32_t delay_ms = 0;
  std::string title;
};

class RunningState {
 public:
  static constexpr const char* kFileName = "running.txt";

  bool running = true;
  std::vector<RunningProcess> processes;
  std::vector<RunningWindow> windows;
  std::vector<NetworkSession> sessions;
  std::vector<OpenFileEntry> open_files;
  std::string swap_path;  // empty: no swap file in use
  uint32_t swap_pages = 0;
  std::vector<ProgramWindowInfo> programs;
  std::map<std::string, std::string> environment;  // names upper-cased

  // Text form and back. Parse names the line of the first fault in `error`.
  std::string Format() const;
  static bool Parse(const std::string& text, RunningState* out, std::string* error);

  // The file of a machine folder. A missing file reads as `*exists` = false and an empty,
  // running machine; a file that cannot be read or parsed answers false with a message.
  static std::string PathIn(const std::string& machine_folder);
  static bool Load(const std::string& machine_folder, RunningState* out, std::string* error,
                   bool* exists = nullptr);
  // Written atomically (temporary file, sync, rename).
  bool Save(const std::string& machine_folder, std::string* error) const;

  const RunningProcess* Process(uint32_t id) const;
  RunningWindow* Window(uint32_t handle);
  const ProgramWindowInfo* ProgramInfo(const std::string& path) const;  // case-insensitive

  // Starts a program: a new process, with its window when `programs` describes one.
  // Answers the process id.
  uint32_t StartProcess(const std::string& path);
  // Ends a process with its windows and the files it holds open.
  void EndProcess(uint32_t id);
  // A close request to a window (posted, not waited for). Answers false for an unknown
  // handle. A window that closes at once is gone on return; one with a delay closes once
  // `Settle` sees its time has passed.
  bool RequestClose(uint32_t handle, int64_t now_ms);
  // The same request to many windows at once (in one pass); answers how many were found.
  size_t RequestClose(const std::vector<uint32_t>& handles, int64_t now_ms);
  // Closes the windows whose delay has run out; a process whose last window closed ends.
  void Settle(int64_t now_ms);
  // Deletes a network session as the server interface does: by client name and the low
  // 16 bits of the key. Answers false when no session matches or deleting it fails.
  bool DeleteSession(const std::string& client, uint16_t key);
  // Every process ends, every window and session is gone, no file is open, no swap file.
  void ShutDown();
  // The temporary folder the environment names (TMP, else TEMP), empty when neither is set.
  std::string TempFolder() const;
  // Open files on one drive ("C"), in list order.
  std::vector<OpenFileEntry> OpenFilesOn(char letter) const;

 private:
  uint32_t NextProcessId() const;
  uint32_t NextWindowHandle() const;
};

// Loads, changes and saves the running state of a machine folder under a lock, so that two
// programs changing it at once do not lose each other's change. `change` answers false to
// leave the file as it was. A missing file starts from an empty, running machine.
bool UpdateRunningState(const std::string& machine_folder,
                        const std::function<bool(RunningState&)>& change, std::string* error);

// Milliseconds since 1970 by the host's clock, the time base of close requests.
int64_t WallClockMs();

}  // namespace sorbek::platform
