#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Name rules of the FAT file system as Windows 95/98 applies them. Names are
// Windows-1252 bytes; long names go to disk as UTF-16, short names in the machine's OEM
// code page (platform/code_page.h).
namespace sorbek::platform::fatfs {

char16_t AnsiToUnicode(uint8_t c);
// '?' for a character the code page cannot show.
char UnicodeToAnsi(char16_t u);

char UpperAnsi(char c);
std::string UpperAnsi(const std::string& s);
bool EqualNoCase(const std::string& a, const std::string& b);

// A character Windows accepts in a long name.
bool IsLongNameChar(uint8_t c);
// A character allowed in a short name on disk (upper case only).
bool IsShortNameChar(uint8_t c);

// Checks one component of a path (trailing dots and spaces already stripped).
// Returns 0 or the Win32 error (kErrorInvalidName, kErrorFilenameExcedRange).
uint32_t CheckComponent(const std::string& name, bool allow_wildcards);
// "CON", "NUL", "AUX", "PRN", "COM1".."COM9", "LPT1".."LPT9", with any extension.
bool IsDeviceName(const std::string& name);

// The 11-byte directory form of `name` when it is a valid 8.3 name as it stands (no
// lower-case letters, base 1-8, extension 0-3). Such names are stored without long entries.
bool ShortFormOf(const std::string& name, uint8_t out[11]);
// The basis of a generated short name (upper-cased, invalid characters as '_', spaces and
// inner dots dropped); `lossy` is set when a "~N" tail is needed.
void ShortNameBasis(const std::string& long_name, uint8_t out[11], bool* lossy);
// Puts the tail "~n" into the base part of `basis`.
void ApplyNumericTail(const uint8_t basis[11], uint32_t n, uint8_t out[11]);
// "NAME.EXT" from the 11-byte form, in the Windows code page.
std::string ShortNameText(const uint8_t raw[11]);

uint8_t ShortNameChecksum(const uint8_t raw[11]);

// UTF-16 form of a long name, and back.
std::u16string ToUnicode(const std::string& ansi);
std::string FromUnicode(const std::u16string& u);

// Wildcard match ("*", "?") without regard to case; "*.*" matches every name and a
// pattern ending in ".*" also matches names without a dot.
bool MatchPattern(const std::string& pattern, const std::string& name);

}  // namespace sorbek::platform::fatfs
