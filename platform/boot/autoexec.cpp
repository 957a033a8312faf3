/*
 * Reads a batch file whole and carries it out line by line, changing the environment map and
 * copying files as it goes. Each line is trimmed, loses a leading "@" and is split into an
 * upper-cased command word and the rest, which the branch for that command interprets. Failures go
 * to the log with the line number and do not stop the loop, so later lines still run. No current
 * folder is tracked: relative paths start at the root of the boot drive.
 */
#include "platform/boot/autoexec.h"

#include <sstream>
#include <vector>

#include "platform/fatfs/names.h"

namespace sorbek::platform {

namespace {

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The command word and the rest of a DOS line ("COPY", "a,b").
void SplitCommand(const std::string& line, std::string* word, std::string* rest) {
  // A separator other than a blank stays at the front of the rest: "COPY,a b" gives "COPY" and ",a
  // b". CopyOperands then drops the empty piece before the comma.
  size_t i = 0;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' &&
         line[i] != ';' && line[i] != '=')
    ++i;
  *word = fatfs::UpperAnsi(line.substr(0, i));
  *rest = Trim(line.substr(i));
}

// The operands of COPY: separated by blanks or commas; switches (/Y, /B) left out.
std::vector<std::string> CopyOperands(const std::string& rest) {
  std::vector<std::string> out;
  std::string cur;
  // Empty pieces are dropped, so "a, b" gives two operands although two separators stand between
  // them.
  auto flush = [&] {
    if (!cur.empty() && cur[0] != '/') out.push_back(cur);
    cur.clear();
  };
  for (char c : rest) {
    if (c == ' ' || c == '\t' || c == ',')
      flush();
    else
      cur += c;
  }
  flush();
  return out;
}

// A path of the boot drive when it names no drive.
std::string Absolute(const std::string& p, char boot_drive) {
  // A path with a drive is returned as written. With boot drive C, both "\A.TXT" and "A.TXT"
  // become "C:\A.TXT".
  if (p.size() >= 2 && p[1] == ':') return p;
  if (!p.empty() && p[0] == '\\') return std::string(1, boot_drive) + ":" + p;
  return std::string(1, boot_drive) + ":\\" + p;
}

}  // namespace

void RunAutoexec(FileSystem& files, const std::string& path, BootEnvironment* env, BootLog& log) {
  if (files.GetFileAttributes(path) == win32::kInvalidFileAttributes) {
    log.Add("AUTOEXEC.BAT: none");
    return;
  }
  std::string text;
  if (!files.ReadWholeFile(path, &text)) {
    log.Add("AUTOEXEC.BAT: cannot be read; skipped");
    return;
  }
  // Taken from the batch file's own path, with C as the fallback when that names no drive.
  const char boot_drive = path.size() >= 2 && path[1] == ':' ? path[0] : 'C';
  log.Add("AUTOEXEC.BAT: processing");
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // Lines are split at the line feed, so the carriage return of a DOS line end is still there
    // and has to go before the end-of-file mark is looked for.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (!raw.empty() && raw.back() == '\x1A') raw.pop_back();  // DOS end-of-file mark
    std::string line = Trim(raw);
    if (!line.empty() && line[0] == '@') line = Trim(line.substr(1));
    if (line.empty()) continue;
    const std::string where = "AUTOEXEC.BAT line " + std::to_string(number) + ": ";
    if (line[0] == ':') continue;  // a label
    std::string word, rest;
    SplitCommand(line, &word, &rest);
    if (word == "REM") continue;
    if (word == "ECHO") {
      const std::string what = fatfs::UpperAnsi(rest);
      if (what != "OFF" && what != "ON" && !rest.empty()) log.Add(where + "ECHO " + rest);
      continue;
    }
    if (word == "SET") {
      const size_t eq = rest.find('=');
      // Without "=", eq is npos and the whole rest becomes the name; the check below leaves before
      // eq + 1 is used.
      const std::string name = fatfs::UpperAnsi(Trim(rest.substr(0, eq)));
      if (eq == std::string::npos || name.empty()) {
        log.Add(where + "incomplete SET, skipped: " + line);
        continue;
      }
      // Blanks after "=" belong to the value, while those at the line's end were trimmed earlier.
      // An empty value removes the variable, as in DOS.
      const std::string value = rest.substr(eq + 1);
      if (value.empty())
        env->erase(name);
      else
        (*env)[name] = value;
      log.Add(where + "SET " + name + "=" + value);
      continue;
    }
    if (word == "COPY") {
      const std::vector<std::string> ops = CopyOperands(rest);
      if (ops.size() != 2) {
        log.Add(where + "COPY needs a source and a target, skipped: " + line);
        continue;
      }
      const std::string from = Absolute(ops[0], boot_drive), to = Absolute(ops[1], boot_drive);
      // Asked before the copy, which may create the target. Only a target that was not there
      // before is deleted after a failure.
      const bool existed = files.GetFileAttributes(to) != win32::kInvalidFileAttributes;
      if (files.CopyFile(from, to, false)) {
        log.Add(where + "copied " + from + " to " + to);
      } else {
        // Read at once, because the file calls below may replace the error code.
        const uint32_t why = files.GetLastError();
        // As DOS does, a copy cut short leaves no piece of a file behind.
        if (!existed && files.GetFileAttributes(to) != win32::kInvalidFileAttributes)
          files.DeleteFile(to);
        log.Add(where + "COPY " + from + " " + to + " failed (error " + std::to_string(why) + ")");
      }
      continue;
    }
    log.Add(where + "not carried out: " + line);
  }
}

}  // namespace sorbek::platform
