#pragma once
#include <string>
#include <string_view>

// Text read from a volume (file and folder names, labels) as it may leave the program: a
// name is whatever bytes the volume holds, so shown raw it could clear the user's terminal,
// retitle the window or break a JSON reader. These functions make it valid UTF-8 with every
// control character written as "\x1b" (two hex digits), which can never steer a terminal.
// Use them wherever such text reaches a terminal, a log, a list or a message box.
namespace sorbek::platform {

// The code page of the bytes. The program keeps names in the Windows (ANSI) code page, as
// Windows 9x's file functions return them; short names as stored on disk are in the OEM
// code page of the DOS that wrote them.
enum class CodePage { kWindows1252 = 1252, kOem437 = 437, kOem850 = 850 };

// The bytes converted to UTF-8 as they are (control characters kept).
std::string ToUtf8(std::string_view bytes, CodePage cp = CodePage::kWindows1252);

// One name or path: UTF-8, every control character (C0, DEL, C1) escaped, line breaks too.
std::string DisplayName(std::string_view bytes, CodePage cp = CodePage::kWindows1252);

// A message or log text that may hold names: as DisplayName, but its line breaks ("\n",
// "\r\n") stay.
std::string DisplayText(std::string_view bytes, CodePage cp = CodePage::kWindows1252);

// For text that stays in the code page (a log file kept on the volume, read by Windows):
// the bytes unchanged except C0 controls and DEL, escaped; line breaks stay.
std::string EscapeControlsInPlace(std::string_view bytes);

}  // namespace sorbek::platform
