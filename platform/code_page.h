#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The OEM code page of the machine: DOS and Windows 9x store short (8.3) names in it (437
// in the US, 850 in western Europe), while the program keeps names in the Windows code
// page (1252), as Windows 9x's file functions hand them out. Short names are converted
// between the two where they meet the disk. The tables come from the C library's iconv.
namespace sorbek::platform {

inline constexpr int kDefaultOemCodePage = 437;

// Whether `code_page` is a single-byte code page iconv knows; `error` says why not.
bool OemCodePageUsable(int code_page, std::string* error);
// Makes `code_page` the one short names are read and written in; false (the page in use
// kept) when it is not usable.
bool UseOemCodePage(int code_page, std::string* error = nullptr);
int OemCodePage();

// A short name's bytes as stored (OEM) in the Windows code page; a character the Windows
// code page lacks becomes '?', as Windows 9x shows it.
std::string OemToAnsi(std::string_view oem);
// The OEM byte of a character of the Windows code page, upper-cased as DOS does for the
// code page (a lower-case letter the page has no capital for loses its accent); false
// when the character has no place in a short name's code page.
bool AnsiToOemUpper(char ansi, uint8_t* oem);
// The OEM byte of a character as it stands (no case change); false when the page lacks it.
bool AnsiToOem(char ansi, uint8_t* oem);

// A path or name given on the command line (UTF-8) in the Windows code page. Bytes that
// are not UTF-8 are taken as Windows-1252 already. False when a character cannot be
// written in the Windows code page; it then stands as 7Fh, which no name holds.
bool AnsiFromUtf8(std::string_view utf8, std::string* ansi);

}  // namespace sorbek::platform
