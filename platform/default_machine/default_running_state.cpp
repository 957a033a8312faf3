/*
 * Fills a RunningState by hand with a plausible desktop session: processes, their windows, open
 * files, the swap file, the environment and how programs answer a request to close. The lists are
 * tied together by the process numbers 1 to 10, which windows and open files refer to, and by
 * paths on the sample drive C. Build in default_machine.cpp saves the result into a new machine's
 * folder.
 */
#include "platform/default_machine/default_running_state.h"

namespace sorbek::platform {

RunningState DefaultRunningState() {
  RunningState s;
  s.running = true;
  s.processes = {
      {1, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"},
      {2, "C:\\WINDOWS\\SYSTEM\\MSGSRV32.EXE"},
      {3, "C:\\WINDOWS\\SYSTEM\\MPREXE.EXE"},
      {4, "C:\\WINDOWS\\SYSTEM\\MMTASK.TSK"},
      {5, "C:\\WINDOWS\\EXPLORER.EXE"},
      {6, "C:\\WINDOWS\\TASKMON.EXE"},
      {7, "C:\\WINDOWS\\SYSTEM\\SYSTRAY.EXE"},
      {8, "C:\\WINDOWS\\NOTEPAD.EXE"},
      {9, "C:\\PROGRAM FILES\\ACCESSORIES\\WORDPAD.EXE"},
      {10, "C:\\WINDOWS\\COMMAND\\EDIT.COM"},
  };
  // The one non-zero delay in the list below, 1500 ms, goes with kAfterDelay; the other answers
  // leave it at 0.
  auto window = [](uint32_t handle, uint32_t process, CloseAnswer close, uint32_t delay,
                   bool visible, const char* title) {
    RunningWindow w;
    w.handle = handle;
    w.process = process;
    w.close = close;
    w.delay_ms = delay;
    w.visible = visible;
    w.title = title;
    return w;
  };
  s.windows = {
      window(0x00000A10, 5, CloseAnswer::kStaysOpen, 0, true, "Program Manager"),
      window(0x00000A20, 5, CloseAnswer::kStaysOpen, 0, true, ""),  // the taskbar
      window(0x00000A30, 5, CloseAnswer::kAtOnce, 0, true, "Exploring - C:\\"),
      window(0x00000A40, 7, CloseAnswer::kStaysOpen, 0, false, "SysTray"),
      window(0x00000A50, 8, CloseAnswer::kAtOnce, 0, true, "README.TXT - Notepad"),
      window(0x00000A60, 9, CloseAnswer::kAfterDelay, 1500, true, "REPORT.DOC - WordPad"),
      window(0x00000A70, 10, CloseAnswer::kStaysOpen, 0, true, "MS-DOS Prompt - EDIT"),
  };
  s.sessions = {{0x0011, false, "LAPTOP", "ANNA"}};
  // The second number is the process that holds the file, so 9 is WORDPAD.EXE with its document
  // and temporary file; 0 is no entry of the process list. Each path is a file that
  // FillSampleDriveC makes, some in short form, so a rename there has to be repeated here.
  s.open_files = {
      {3, 0, "C:\\WIN386.SWP"},
      {1, 0, "C:\\WINDOWS\\SYSTEM.DAT"},
      {1, 0, "C:\\WINDOWS\\USER.DAT"},
      {2, 1, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"},
      {2, 1, "C:\\WINDOWS\\SYSTEM\\USER32.DLL"},
      {2, 1, "C:\\WINDOWS\\SYSTEM\\GDI32.DLL"},
      {2, 5, "C:\\WINDOWS\\EXPLORER.EXE"},
      {2, 8, "C:\\WINDOWS\\NOTEPAD.EXE"},
      {2, 9, "C:\\PROGRA~1\\ACCESS~1\\WORDPAD.EXE"},
      {1, 9, "C:\\MYDOCU~1\\REPORT.DOC"},
      {1, 9, "C:\\WINDOWS\\TEMP\\~DFA91C.TMP"},
  };
  s.swap_path = "C:\\WIN386.SWP";
  // 2048 pages of 4 KB are the 8 MB of WIN386.SWP.
  s.swap_pages = 2048;
  // The same values as the SET lines of the sample AUTOEXEC.BAT.
  s.environment = {{"BLASTER", "A220 I5 D1 T4 P330"},
                   {"PATH", "C:\\WINDOWS;C:\\WINDOWS\\COMMAND"},
                   {"TEMP", "C:\\WINDOWS\\TEMP"},
                   {"TMP", "C:\\WINDOWS\\TEMP"}};
  // Keyed by path, not by process number, and not limited to what runs now: REGEDIT.EXE has no
  // process above.
  s.programs = {
      {"C:\\WINDOWS\\NOTEPAD.EXE", CloseAnswer::kAtOnce, 0, "Untitled - Notepad"},
      {"C:\\PROGRAM FILES\\ACCESSORIES\\WORDPAD.EXE", CloseAnswer::kAfterDelay, 1500,
       "Document - WordPad"},
      {"C:\\WINDOWS\\REGEDIT.EXE", CloseAnswer::kAtOnce, 0, "Registry Editor"},
      {"C:\\WINDOWS\\SYSTEM\\SYSTRAY.EXE", CloseAnswer::kStaysOpen, 0, ""},
      {"C:\\WINDOWS\\COMMAND\\EDIT.COM", CloseAnswer::kStaysOpen, 0, "MS-DOS Prompt - EDIT"},
      {"C:\\WINDOWS\\EXPLORER.EXE", CloseAnswer::kStaysOpen, 0, "Program Manager"},
  };
  return s;
}

}  // namespace sorbek::platform
