/*
 * Carries out a shell verb on an item of the machine and reports the outcome as a text. ShellOpen
 * first answers "properties" from the directory entry; any other verb is handled as an open. An
 * open narrows the target step by step, from web address to folder, shortcut, executable and
 * associated document, until it has one program path. That path goes to Start, which enters it as
 * a process in the machine's stored running state. Failures return false with a message, and a
 * successful start leaves the message empty.
 */
#include "cleaner/shell_open.h"

#include <cctype>

#include "cleaner/row_format.h"
#include "platform/running_state.h"
#include "platform/shell/shell_link.h"

namespace sorbek::cleaner {

using namespace platform::win32;

namespace {

std::string Upper(std::string s) {
  // The unsigned char cast matters because toupper is undefined for negative values, which
  // accented characters can have as plain char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Upper-case extension without the dot. A dot before the last backslash belongs to a folder, so
// "C:\A.B\README" gives an empty text.
std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('\\');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Upper(path.substr(dot + 1));
}

// The program WIN.INI's [extensions] names for an extension ("notepad.exe ^.txt").
std::string AssociatedProgram(platform::FileSystem& fs, const platform::Machine& machine,
                              const std::string& ext) {
  std::string ini;
  if (!fs.ReadWholeFile(machine.WindowsDir() + "\\WIN.INI", &ini)) return "";
  bool in_section = false;
  size_t at = 0;
  // Walks the text line by line, accepting LF or CRLF endings and a last line without either. The
  // first matching key wins.
  while (at < ini.size()) {
    size_t end = ini.find('\n', at);
    if (end == std::string::npos) end = ini.size();
    std::string line = ini.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Each header switches the flag on or off, so keys of the same name in other sections are
      // not taken.
      in_section = Upper(line) == "[EXTENSIONS]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string::npos || Upper(line.substr(0, eq)) != ext) continue;
    std::string program = line.substr(eq + 1);
    // Keeps the command up to the first space: "notepad.exe ^.txt" becomes "notepad.exe", and with
    // no backslash in it the Windows folder is put in front.
    program = program.substr(0, program.find(' '));
    if (program.find('\\') == std::string::npos) program = machine.WindowsDir() + "\\" + program;
    return program;
  }
  return "";
}

// Adds the program to the running state kept in the machine's folder, with its path in upper case.
// A machine without a folder has nowhere to record it and is refused. The message is written on
// failure only, so the caller must clear it beforehand.
bool Start(const platform::Machine& machine, const std::string& program, std::string* message) {
  if (machine.Folder().empty()) {
    *message = "Programs can only be started on a machine with a running state.";
    return false;
  }
  std::string error;
  std::string path = Upper(program);
  if (!platform::UpdateRunningState(
          machine.Folder(),
          [&](platform::RunningState& s) {
            s.StartProcess(path);
            return true;
          },
          &error)) {
    *message = error;
    return false;
  }
  return true;
}

std::string Attributes(uint32_t a) {
  std::string out;
  const std::pair<uint32_t, const char*> names[] = {{kAttributeReadOnly, "Read-only"},
                                                    {kAttributeHidden, "Hidden"},
                                                    {kAttributeSystem, "System"},
                                                    {kAttributeArchive, "Archive"}};
  for (const auto& [bit, name] : names)
    if (a & bit) out += std::string(out.empty() ? "" : ", ") + name;
  return out.empty() ? "None" : out;
}

}  // namespace

bool ShellOpen(platform::FileSystem& fs, platform::Machine& machine, const std::string& verb,
               const std::string& target, std::string* message) {
  message->clear();
  // A search backwards from position 0 can match only at the start, so this is a prefix test; it
  // is case-sensitive.
  const bool web = target.rfind("http:", 0) == 0 || target.rfind("https:", 0) == 0 ||
                   target.rfind("file:", 0) == 0;
  if (verb == "properties") {
    platform::FindData d;
    // The search is used for its record, which supplies size, times and attributes in one call;
    // its handle must be closed on success.
    const platform::Handle h = fs.FindFirstFile(target, &d);
    if (h == platform::kInvalidHandleValue) {
      *message = target + "\r\rThe item cannot be found.";
      return false;
    }
    fs.FindClose(h);
    *message = target + "\r\rType:  " + ((d.attributes & kAttributeDirectory) ? "Folder" : "File") +
               "\rSize:  " + std::to_string(d.size) +
               " bytes\rModified:  " + FormatFileDate(d.last_write_time) +
               "\rAccessed:  " + FormatFileDate(d.last_access_time) +
               "\rAttributes:  " + Attributes(d.attributes);
    return true;
  }
  // Web addresses must be handled before the attribute lookup below, which would look for them as
  // files and report them missing.
  if (web) return Start(machine, machine.WindowsDir() + "\\EXPLORER.EXE", message);
  const uint32_t attributes = fs.GetFileAttributes(target);
  if (attributes == kInvalidFileAttributes) {
    *message = "Cannot find the file '" + target + "'.";
    return false;
  }
  if (attributes & kAttributeDirectory)
    return Start(machine, machine.WindowsDir() + "\\EXPLORER.EXE", message);
  std::string path = target;
  if (Extension(path) == "LNK") {
    std::string link_target, arguments, working;
    // An unreadable shortcut and one whose target is gone get different messages. One link is
    // followed: a target that is itself a shortcut goes on to the association lookup as "LNK".
    if (!platform::GetShortcut(fs, path, &link_target, &arguments, &working)) {
      *message = "The shortcut '" + target + "' cannot be read.";
      return false;
    }
    if (fs.GetFileAttributes(link_target) == kInvalidFileAttributes) {
      *message = "The item '" + link_target +
                 "' that this shortcut refers to has been changed "
                 "or moved, so this shortcut will no longer work properly.";
      return false;
    }
    path = link_target;
    // The earlier folder test looked at the shortcut file itself, so its target needs the test
    // again.
    if (fs.GetFileAttributes(path) & kAttributeDirectory)
      return Start(machine, machine.WindowsDir() + "\\EXPLORER.EXE", message);
  }
  // Taken again from path, which now names the shortcut's target if there was one; the messages
  // still name the item the user opened.
  const std::string ext = Extension(path);
  if (ext == "EXE" || ext == "COM" || ext == "BAT") return Start(machine, path, message);
  const std::string program = AssociatedProgram(fs, machine, ext);
  if (program.empty()) {
    *message = "No program is associated with the file '" + target + "'.";
    return false;
  }
  return Start(machine, program, message);
}

}  // namespace sorbek::cleaner
