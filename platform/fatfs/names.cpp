/*
 * Checks, compares and converts file names between the three forms in use: Windows-1252 strings,
 * UTF-16 long names and the 11 raw OEM bytes of a short name. ShortFormOf takes a name that
 * already is a valid 8.3 name; for others ShortNameBasis derives a candidate and ApplyNumericTail
 * its numbered variants, while ShortNameText turns raw bytes back into text. Case is ignored by
 * way of UpperAnsi, and no function keeps state between calls.
 */
#include "platform/fatfs/names.h"

#include <cstring>

#include "platform/code_page.h"
#include "platform/fatfs/win32.h"

namespace sorbek::platform::fatfs {

namespace {

// Windows-1252 at 80h-9Fh; the five unassigned bytes map to themselves.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// On a mismatch the last "*" swallows one more character and matching resumes behind it. With
// "*.TXT" and "A.B.TXT" the first dot matches, T fails against B, and the star grows until it
// covers "A.B". A "?" needs a character, so "A?" does not match "A".
bool MatchFrom(const char* p, const char* n) {
  // Iterative glob with one backtrack point: linear in practice, never exponential.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && UpperAnsi(*p) == UpperAnsi(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

char16_t AnsiToUnicode(uint8_t c) {
  if (c >= 0x80 && c <= 0x9F) return kHighControls[c - 0x80];
  return c;
}

// A character outside Windows-1252 becomes "?", so the way back to UTF-16 is lost; CheckComponent
// refuses such a name unless wildcards are allowed.
char UnicodeToAnsi(char16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == u) return static_cast<char>(0x80 + i);
  return '?';
}

char UpperAnsi(char ch) {
  uint8_t c = static_cast<uint8_t>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 0x20);
  // F7h is the division sign, not a letter; subtracting 20h would turn it into the multiplication
  // sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 0x20);
  switch (c) {
    case 0x9A:
      return static_cast<char>(0x8A);
    case 0x9C:
      return static_cast<char>(0x8C);
    case 0x9E:
      return static_cast<char>(0x8E);
    case 0xFF:
      return static_cast<char>(0x9F);
    default:
      return ch;
  }
}

std::string UpperAnsi(const std::string& s) {
  std::string out = s;
  for (auto& c : out) c = UpperAnsi(c);
  return out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAnsi(a[i]) != UpperAnsi(b[i])) return false;
  return true;
}

bool IsLongNameChar(uint8_t c) { return c >= 0x20 && !std::strchr("\"*/:<>?\\|", c); }

bool IsShortNameChar(uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return true;
  // strchr also finds the terminating zero, so 0 has to be ruled out first. Lower case is refused;
  // callers raise it beforehand where they accept it.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

uint32_t CheckComponent(const std::string& name, bool allow_wildcards) {
  if (name.empty()) return win32::kErrorInvalidName;
  if (name.size() > 255) return win32::kErrorFilenameExcedRange;
  for (char ch : name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (allow_wildcards && (c == '*' || c == '?')) continue;
    if (!IsLongNameChar(c)) return win32::kErrorInvalidName;
  }
  return 0;
}

// The extension does not count: "con.txt" is a device name, while "COM0" and "COM10" are not.
bool IsDeviceName(const std::string& name) {
  std::string base = UpperAnsi(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "NUL" || base == "AUX" || base == "PRN") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A character of a name as a short name stores it: ASCII as the rules say, others in the
// OEM code page when it has them and they are capitals already. False otherwise.
bool StoredShortChar(char c, uint8_t* oem) {
  const uint8_t a = static_cast<uint8_t>(c);
  if (a < 0x80) {
    *oem = a;
    return IsShortNameChar(a);
  }
  return UpperAnsi(c) == c && AnsiToOem(c, oem);
}

// Succeeds when the name can be stored unchanged: "README.TXT" does, "Readme.txt" fails on its
// small letters and "A.B.C" on the second dot. `out` is written only on success.
bool ShortFormOf(const std::string& name, uint8_t out[11]) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  uint8_t stored[11];
  std::memset(stored, ' ', 11);
  for (size_t i = 0; i < base.size(); ++i)
    if (!StoredShortChar(base[i], &stored[i])) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (!StoredShortChar(ext[i], &stored[8 + i])) return false;
  std::memcpy(out, stored, 11);
  // E5h as the first byte marks a deleted entry, so 05h stands in for it on disk; ShortNameText
  // reverses this.
  if (out[0] == 0xE5) out[0] = 0x05;
  return true;
}

// "My Report.final.docx" gives MYREPORT and DOC: blanks and inner dots are dropped and the rest is
// cut to 8 and 3. `lossy` tells that more than the case of ASCII letters was lost, so "Readme.txt"
// is not lossy.
void ShortNameBasis(const std::string& long_name, uint8_t out[11], bool* lossy) {
  std::memset(out, ' ', 11);
  // Upper case as DOS makes it in the OEM code page.
  auto clean = [](char ch, bool* changed) -> char {
    uint8_t oem = 0;
    if (static_cast<uint8_t>(ch) < 0x80) {
      char u = UpperAnsi(ch);
      if (IsShortNameChar(static_cast<uint8_t>(u))) return u;
    } else if (AnsiToOemUpper(ch, &oem)) {
      if (oem >= 0x80 || IsShortNameChar(oem)) return static_cast<char>(oem);
    }
    *changed = true;
    return '_';
  };
  bool changed = false;
  size_t last_dot = long_name.rfind('.');
  // A name made of leading dots only has no extension.
  if (last_dot != std::string::npos && long_name.find_first_not_of('.') > last_dot)
    last_dot = std::string::npos;
  size_t base_len = 0;
  for (size_t i = 0; i < long_name.size() && i != last_dot; ++i) {
    char c = long_name[i];
    if (c == ' ' || c == '.') {
      changed = true;
      continue;
    }
    if (base_len == 8) {
      changed = true;
      break;
    }
    out[base_len++] = static_cast<uint8_t>(clean(c, &changed));
  }
  // Reached by names such as " .txt", which becomes "_.TXT".
  if (base_len == 0) {
    out[0] = '_';
    changed = true;
  }
  if (last_dot != std::string::npos) {
    size_t ext_len = 0;
    for (size_t i = last_dot + 1; i < long_name.size(); ++i) {
      char c = long_name[i];
      if (c == ' ') {
        changed = true;
        continue;
      }
      if (ext_len == 3) {
        changed = true;
        break;
      }
      out[8 + ext_len++] = static_cast<uint8_t>(clean(c, &changed));
    }
  }
  *lossy = changed || !EqualNoCase(ShortNameText(out), long_name);
}

// The tail takes the place of the last characters if the base is too long: MYREPORT becomes
// MYREPO~1, and MYREP~10 for n = 10, while AB just grows to AB~1. `n` may have at most seven
// digits, or 8 - tail.size() would wrap around.
void ApplyNumericTail(const uint8_t basis[11], uint32_t n, uint8_t out[11]) {
  std::memcpy(out, basis, 11);
  std::string tail = "~" + std::to_string(n);
  size_t len = 0;
  while (len < 8 && basis[len] != ' ') ++len;
  size_t keep = std::min(len, 8 - tail.size());
  std::memset(out + keep, ' ', 8 - keep);
  std::memcpy(out + keep, tail.data(), tail.size());
}

std::string ShortNameText(const uint8_t raw[11]) {
  std::string base(reinterpret_cast<const char*>(raw), 8);
  std::string ext(reinterpret_cast<const char*>(raw + 8), 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  // Must come before the OEM conversion, since E5h is the OEM byte that was meant.
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  return OemToAnsi(ext.empty() ? base : base + "." + ext);
}

// Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 01h turns to 80h,
// and adding 41h gives C1h. Long-name entries carry this value to tie them to their short entry,
// so it has to be taken over the raw bytes as stored.
uint8_t ShortNameChecksum(const uint8_t raw[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
  return sum;
}

std::u16string ToUnicode(const std::string& ansi) {
  std::u16string u;
  u.reserve(ansi.size());
  for (char c : ansi) u.push_back(AnsiToUnicode(static_cast<uint8_t>(c)));
  return u;
}

std::string FromUnicode(const std::u16string& u) {
  std::string s;
  s.reserve(u.size());
  for (char16_t c : u) s.push_back(UnicodeToAnsi(c));
  return s;
}

bool MatchPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (MatchFrom(pattern.c_str(), name.c_str())) return true;
  // "X*." asks for names without an extension.
  if (pattern.size() >= 2 && pattern.back() == '.' && name.find('.') == std::string::npos)
    return MatchFrom(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
  // A final ".*" also covers a missing extension, so "README.*" finds "README".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return MatchFrom(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

}  // namespace sorbek::platform::fatfs
