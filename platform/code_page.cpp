/*
 * Converts names between Windows-1252, which the program works in, the OEM code page of short
 * names, and UTF-8 from the command line. Unicode is the meeting point: an OEM byte goes through a
 * table to a char16_t and from there to a 1252 byte, and the way back uses the table's reverse
 * map. Tables are built through iconv on first use and kept for the life of the process under a
 * mutex, while the page in use is one atomic number.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace sorbek::platform {

namespace {

// Windows-1252 at 80h-9Fh; the five unassigned bytes stand for themselves.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t From1252(uint8_t c) { return c >= 0x80 && c < 0xA0 ? k1252High[c - 0x80] : c; }

// 0 when Windows-1252 has no byte for `u`.
uint8_t To1252(char32_t u) {
  // U+0000 also gives 0, so callers cannot tell it from a character without a byte; AnsiFromUtf8
  // turns both into 7Fh.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<uint8_t>(u);
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == u) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

// Upper case within Windows-1252, as the program compares names.
char16_t Upper(char16_t u) {
  if (u >= 'a' && u <= 'z') return u - 0x20;
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 0x20;
  switch (u) {
    case 0x0161: return 0x0160;
    case 0x0153: return 0x0152;
    case 0x017E: return 0x017D;
    case 0x00FF: return 0x0178;
    default: return u;
  }
}

// The letter without its accent, for the capitals of C0h-DEh; 0 for none.
char BaseLetter(char16_t u) {
  static const char kBase[] = "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUY\0\0";
  if (u >= 0xC0 && u <= 0xDF) return kBase[u - 0xC0];
  if (u == 0x0160) return 'S';
  if (u == 0x017D) return 'Z';
  if (u == 0x0178) return 'Y';
  return 0;
}

struct Table {
  std::array<char16_t, 128> high{};      // OEM 80h-FFh -> Unicode
  std::map<char16_t, uint8_t> reverse;  // Unicode -> OEM byte
};

// Built once per code page through iconv.
const Table* TableFor(int code_page, std::string* error) {
  static std::mutex mutex;
  static std::map<int, Table> tables;
  std::lock_guard<std::mutex> lock(mutex);
  // The pointer stays good after the lock is released: std::map does not move its nodes and
  // nothing is erased here. A page that fails is not remembered and is tried again on the next
  // call.
  if (auto it = tables.find(code_page); it != tables.end()) return &it->second;
  const std::string name = "CP" + std::to_string(code_page);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (error) *error = "code page " + std::to_string(code_page) + " is not known to iconv";
    return nullptr;
  }
  Table t;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    // Back to the initial state, so that a byte that failed or left a sequence open does not
    // affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const bool one = r != static_cast<size_t>(-1) && il == 0 && sizeof out - ol == 2;
    const char16_t u = one ? static_cast<char16_t>(static_cast<uint8_t>(out[0]) |
                                                   (static_cast<uint8_t>(out[1]) << 8))
                           : 0;
    if (b < 0x80) {
      // Names need the ASCII half as ASCII.
      if (b >= 0x20 && u != b) {
        iconv_close(cd);
        if (error) *error = "code page " + std::to_string(code_page) + " is not an OEM code page";
        return nullptr;
      }
      continue;
    }
    // A lead byte of a multi-byte page converts to nothing by itself, and a lone surrogate is half
    // a character; either rules the page out.
    if (!one || (u >= 0xD800 && u < 0xE000)) {
      iconv_close(cd);
      if (error)
        *error = "code page " + std::to_string(code_page) + " is not a single-byte code page";
      return nullptr;
    }
    t.high[b - 0x80] = u;
    // emplace keeps the first entry, so when two bytes share a character the lower byte wins.
    t.reverse.emplace(u, static_cast<uint8_t>(b));
  }
  iconv_close(cd);
  return &tables.emplace(code_page, std::move(t)).first->second;
}

std::atomic<int> g_code_page{kDefaultOemCodePage};

const Table& Current() {
  const Table* t = TableFor(g_code_page, nullptr);
  if (!t) t = TableFor(kDefaultOemCodePage, nullptr);
  static const Table kEmpty;
  // With no table at all, a high OEM byte reads as '?' and AnsiToOem refuses whatever is above
  // 7Fh.
  return t ? *t : kEmpty;
}

}  // namespace

bool OemCodePageUsable(int code_page, std::string* error) {
  return TableFor(code_page, error) != nullptr;
}

bool UseOemCodePage(int code_page, std::string* error) {
  if (!OemCodePageUsable(code_page, error)) return false;
  g_code_page = code_page;
  return true;
}

int OemCodePage() { return g_code_page; }

std::string OemToAnsi(std::string_view oem) {
  const Table& t = Current();
  std::string out;
  out.reserve(oem.size());
  for (char ch : oem) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    // In page 437 byte 82h is U+00E9 and gives E9h, while the shade block B0h has no 1252 byte and
    // gives '?'.
    const uint8_t a = To1252(t.high[b - 0x80]);
    out += a ? static_cast<char>(a) : '?';
  }
  return out;
}

bool AnsiToOem(char ansi, uint8_t* oem) {
  const uint8_t a = static_cast<uint8_t>(ansi);
  if (a < 0x80) {
    *oem = a;
    return true;
  }
  const Table& t = Current();
  auto it = t.reverse.find(From1252(a));
  if (it == t.reverse.end()) return false;
  *oem = it->second;
  return true;
}

bool AnsiToOemUpper(char ansi, uint8_t* oem) {
  const char16_t upper = Upper(From1252(static_cast<uint8_t>(ansi)));
  const uint8_t a = To1252(upper);
  // With page 437, EAh (e circumflex) becomes CAh, which the page lacks, so the plain 'E' is
  // stored.
  if (a && AnsiToOem(static_cast<char>(a), oem)) return true;
  if (const char base = BaseLetter(upper)) {
    *oem = static_cast<uint8_t>(base);
    return true;
  }
  return false;
}

bool AnsiFromUtf8(std::string_view utf8, std::string* ansi) {
  ansi->clear();
  bool all = true;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t u = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool valid = len > 0 && i + len <= utf8.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const uint8_t c = static_cast<uint8_t>(utf8[i + k]);
      valid = (c & 0xC0) == 0x80;
      // For C3h A9h the lead byte leaves 3, which shifted by 6 and joined with 29h gives E9h.
      u = (u << 6) | (c & 0x3F);
    }
    if (!valid) {
      *ansi += static_cast<char>(b);  // not UTF-8: a Windows-1252 byte already
      // One byte forward only, so that the bytes after it get their own chance to start a
      // character.
      ++i;
      continue;
    }
    i += len;
    const uint8_t a = To1252(u);
    if (a) {
      *ansi += static_cast<char>(a);
    } else {
      *ansi += '\x7F';
      all = false;
    }
  }
  return all;
}

}  // namespace sorbek::platform
