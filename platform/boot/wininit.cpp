/*
 * Carries out the deletions and renames that WININIT.INI asks for at boot. One pass over the text
 * tracks whether the current section is [rename], and each entry in that section ends in a log
 * line, whether it worked or not, without stopping the entries after it. At the end the file
 * itself is renamed to WININIT.BAK, so that the next boot does not repeat the work.
 */
#include "platform/boot/wininit.h"

#include <cctype>
#include <sstream>

#include "platform/fatfs/names.h"

namespace sorbek::platform {

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

bool Exists(FileSystem& files, const std::string& path) {
  return files.GetFileAttributes(path) != win32::kInvalidFileAttributes;
}

char DriveOf(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':')
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  // Two paths without a drive letter both give 0 and so count as being on the same drive.
  return 0;
}

}  // namespace

bool ApplyWininit(FileSystem& files, const std::string& windows_dir, BootLog& log) {
  const std::string path = windows_dir + "\\WININIT.INI";
  if (!Exists(files, path)) return true;
  std::string text;
  if (!files.ReadWholeFile(path, &text)) {
    log.Add("WININIT.INI: cannot be read; left as it is");
    return false;
  }
  log.Add("WININIT.INI: processing");
  std::istringstream in(text);
  std::string line;
  bool in_rename = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // getline splits at LF only, so the CR of a CR LF line end must go before Trim, which strips
    // just spaces and tabs.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      in_rename = fatfs::EqualNoCase(line, "[rename]");
      continue;
    }
    if (!in_rename) continue;
    const std::string where = "WININIT.INI line " + std::to_string(number) + ": ";
    // The first '=' divides the line, so the source may itself hold one: "A=B=C" gives dest A and
    // src B=C.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      log.Add(where + "not a rename line, skipped: " + line);
      continue;
    }
    const std::string dest = Trim(line.substr(0, eq)), src = Trim(line.substr(eq + 1));
    if (dest.empty() || src.empty()) {
      log.Add(where + "incomplete rename line, skipped: " + line);
      continue;
    }
    if (fatfs::EqualNoCase(dest, "NUL")) {
      if (!Exists(files, src))
        log.Add(where + src + " does not exist; nothing to delete");
      else if (files.DeleteFile(src))
        log.Add(where + src + " deleted");
      else
        log.Add(where + src + " cannot be deleted (error " +
                std::to_string(files.GetLastError()) + ")");
      continue;
    }
    if (DriveOf(dest) != DriveOf(src)) {
      log.Add(where + src + " and " + dest + " are on different drives; skipped");
      continue;
    }
    if (!Exists(files, src)) {
      log.Add(where + src + " does not exist; " + dest + " left as it is");
      continue;
    }
    // The target is removed only after src is known to exist, so a line with a missing source
    // costs no file.
    if (Exists(files, dest) && !files.DeleteFile(dest)) {
      log.Add(where + dest + " cannot be replaced (error " + std::to_string(files.GetLastError()) +
              ")");
      continue;
    }
    if (files.MoveFile(src, dest))
      log.Add(where + dest + " replaced by " + src);
    else
      log.Add(where + src + " cannot be renamed to " + dest + " (error " +
              std::to_string(files.GetLastError()) + ")");
  }
  const std::string backup = windows_dir + "\\WININIT.BAK";
  // An earlier backup is cleared away first, as a Win32 MoveFile does not overwrite an existing
  // target.
  if (Exists(files, backup)) files.DeleteFile(backup);
  if (files.MoveFile(path, backup))
    log.Add("WININIT.INI: kept as WININIT.BAK");
  else
    log.Add("WININIT.INI: cannot be renamed to WININIT.BAK (error " +
            std::to_string(files.GetLastError()) + ")");
  // Failed lines, and even a failed rename to WININIT.BAK, do not change the answer; the log alone
  // tells of them.
  return true;
}

}  // namespace sorbek::platform
