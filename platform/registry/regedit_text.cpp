/*
 * Turns REGEDIT4 text into a key tree and a tree back into text that reads back with the same
 * value types and bytes. The reader cuts the text into lines, then walks them with one current
 * key, which a section line sets and the value lines after it fill. The writer goes root by root
 * and uses the text or dword form where that loses nothing, and hex bytes otherwise. Names have no
 * such fallback, so callers must check them before they put them into a tree that will be written.
 */
#include "platform/registry/regedit_text.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace sorbek::platform {

using namespace win32;

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string TrimLeft(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a);
}

// Reads a quoted text at s[*pos] (which is '"'); leaves *pos after the closing quote.
bool ReadQuoted(const std::string& s, size_t* pos, std::string* out) {
  size_t i = *pos + 1;
  out->clear();
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out->push_back(s[i + 1]);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digit limit also keeps v from overflowing: callers pass 2 for a byte and 8 for a 32-bit
// number. Empty text is refused.
bool ParseHexNumber(std::string_view s, uint32_t* out, size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// An empty list succeeds and gives no bytes. An empty item between commas fails, as in 01,,02,
// because ParseHexNumber refuses empty text.
bool ParseHexList(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  std::string item;
  std::istringstream in(s);
  bool any = false;
  while (std::getline(in, item, ',')) {
    item = TrimRight(TrimLeft(item));
    // After "01," getline finds nothing more and ends the loop by itself; this line serves "01, ",
    // where the blanks left over trim to an empty item.
    if (item.empty() && in.eof() && any) break;  // a trailing comma
    uint32_t b;
    if (!ParseHexNumber(item, &b, 2)) return false;
    out->push_back(static_cast<uint8_t>(b));
    any = true;
  }
  return true;
}

// Splits "HKEY_...\a\b" into its root and names; HKEY_CLASSES_ROOT lies under the machine's
// Software\Classes.
bool SplitKeyPath(const std::string& text, RegRoot* root, std::vector<std::string>* path) {
  path->clear();
  std::vector<std::string> parts;
  size_t start = 0;
  // Adds at least one part, even for empty text, so parts[0] below exists.
  while (true) {
    size_t bs = text.find('\\', start);
    parts.push_back(text.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  const std::string& r = parts[0];
  if (SameRegName(r, "HKEY_LOCAL_MACHINE") || SameRegName(r, "HKLM")) {
    *root = RegRoot::kLocalMachine;
  } else if (SameRegName(r, "HKEY_CURRENT_USER") || SameRegName(r, "HKCU")) {
    *root = RegRoot::kCurrentUser;
  } else if (SameRegName(r, "HKEY_USERS") || SameRegName(r, "HKU")) {
    *root = RegRoot::kUsers;
  } else if (SameRegName(r, "HKEY_CURRENT_CONFIG") || SameRegName(r, "HKCC")) {
    *root = RegRoot::kCurrentConfig;
  } else if (SameRegName(r, "HKEY_CLASSES_ROOT") || SameRegName(r, "HKCR")) {
    *root = RegRoot::kLocalMachine;
    // HKCR\.txt becomes the path Software, Classes, .txt; the two added names count towards
    // kMaxKeyDepth.
    path->push_back("Software");
    path->push_back("Classes");
  } else {
    return false;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) return false;
    path->push_back(parts[i]);
  }
  return true;
}

void AppendEscaped(std::string* out, std::string_view s) {
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
}

// A tab passes, but a line break or NUL does not, since the text form is read line by line. The
// cast keeps bytes from 0x80 up from counting as negative where char is signed.
bool HasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  return false;
}

// A REG_SZ value is written as text when it reads back byte for byte the same.
bool WritableAsText(const std::vector<uint8_t>& d) {
  // The last byte must be the NUL that the reader adds back, and no other NUL may occur. The bytes
  // 41 00 pass and are written as "A"; 41 alone or 41 00 00 must go out as hex.
  if (d.empty() || d.back() != 0) return false;
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == 0 || (d[i] < 0x20 && d[i] != '\t')) return false;
  return true;
}

void AppendHex(std::string* out, const std::string& lead, const std::vector<uint8_t>& d) {
  std::string line = lead;
  char buf[4];
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    bool last = i + 1 == d.size();
    std::string item = std::string(buf) + (last ? "" : ",");
    // The limit leaves room for the backslash. With the lead "a"=hex: of 8 characters, 23 items of
    // 3 fit, as 8 + 69 = 77; later lines start with two blanks and take 25. A lead that is too
    // long already stands alone on its line, which the reader accepts.
    if (line.size() + item.size() > 77) {
      *out += line + "\\\r\n";
      line = "  ";
    }
    line += item;
  }
  *out += line + "\r\n";
}

void FormatValues(std::string* out, const RegKey& key) {
  for (const RegValue& v : key.values) {
    std::string lead;
    if (v.name.empty()) {
      lead = "@=";
    } else {
      lead = "\"";
      AppendEscaped(&lead, v.name);
      lead += "\"=";
    }
    if (v.type == REG_SZ && WritableAsText(v.data)) {
      std::string line = lead + "\"";
      // Leaves out the closing NUL, which the reader appends again.
      AppendEscaped(&line, std::string_view(reinterpret_cast<const char*>(v.data.data()),
                                            v.data.size() - 1));
      *out += line + "\"\r\n";
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      char buf[16];
      // The lowest byte comes first: 0a 00 00 00 gives x = 10 and the text dword:0000000a.
      uint32_t x = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | uint32_t(v.data[3]) << 24;
      std::snprintf(buf, sizeof buf, "dword:%08x", x);
      *out += lead + buf + "\r\n";
    } else if (v.type == REG_BINARY) {
      AppendHex(out, lead + "hex:", v.data);
    } else {
      char buf[24];
      // Takes the remaining types, and also a REG_SZ that would not survive as text and a
      // REG_DWORD whose size is not 4. The number in parentheses preserves the type.
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      AppendHex(out, lead + buf, v.data);
    }
  }
}

// A key gets a section of its own when it has values, or when nothing below it names it (a
// key without values or subkeys); a key that only holds subkeys is made by their sections.
// So every key's path is written once at most, and the text grows with the tree, not with
// its depth times its size. The walk keeps one path string and a stack instead of
// recursing.
void FormatTree(std::string* out, const RegKey& root, const std::string& root_name) {
  struct Frame {
    const RegKey* key;
    size_t next_subkey;
    size_t path_length;
  };
  std::string path = root_name;
  std::vector<Frame> stack{{&root, 0, path.size()}};
  if (!root.values.empty()) {
    *out += "[" + path + "]\r\n";
    FormatValues(out, root);
    *out += "\r\n";
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next_subkey == f.key->subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const RegKey& sub = *f.key->subkeys[f.next_subkey++];
    // Cuts off what the walk through the previous sibling added, back to the path of this frame's
    // key.
    path.resize(f.path_length);
    path += '\\';
    path += sub.name;
    if (!sub.values.empty() || sub.subkeys.empty()) {
      *out += "[" + path + "]\r\n";
      FormatValues(out, sub);
      *out += "\r\n";
    }
    // push_back may move the frames in memory, so f must not be used after it. The reference sub
    // points into the tree and is not affected.
    stack.push_back({&sub, 0, path.size()});
  }
}

}  // namespace

bool IsStorableValueName(std::string_view name) { return !HasControl(name); }

bool IsStorableKeyName(std::string_view name) {
  return !name.empty() && !HasControl(name) && name.find('\\') == std::string_view::npos;
}

bool ParseRegedit4(const std::string& text, RegTree* tree, std::string* error) {
  std::vector<std::string> lines;
  {
    std::string line;
    // getline splits at LF and TrimRight drops a CR before it, so both kinds of line ending are
    // read.
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(TrimRight(line));
  }
  size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i == lines.size()) return true;  // an empty file holds an empty registry
  if (lines[i] != "REGEDIT4") {
    *error = "line " + std::to_string(i + 1) + ": the file does not begin with REGEDIT4";
    return false;
  }
  RegKey* key = nullptr;
  auto fail = [&](size_t n, const std::string& why) {
    *error = "line " + std::to_string(n + 1) + ": " + why;
    return false;
  };
  for (++i; i < lines.size(); ++i) {
    // Kept because i moves on over continuation lines; an error names the line where the value
    // starts.
    const size_t first = i;
    std::string line = lines[i];
    // A semicolon marks a comment only as the first character of the line.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail(first, "a key line must end in ]");
      RegRoot root;
      std::vector<std::string> path;
      if (!SplitKeyPath(line.substr(1, line.size() - 2), &root, &path))
        return fail(first, "unknown root or empty key name");
      for (const auto& n : path)
        if (HasControl(n)) return fail(first, "a key name holds a control character");
      if (path.size() > kMaxKeyDepth)
        return fail(first, "the key lies more than " + std::to_string(kMaxKeyDepth) +
                               " levels deep");
      key = &tree->Root(root);
      for (const auto& n : path) {
        // A section that appears again goes on filling the same key, and missing parents are made
        // on the way. FormatTree relies on this when it leaves out keys that only hold subkeys.
        RegKey* sub = key->FindSubkey(n);
        key = sub ? sub : key->AddSubkey(n);
      }
      continue;
    }
    if (!key) return fail(first, "a value before the first key");
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      if (!ReadQuoted(line, &pos, &name)) return fail(first, "unterminated value name");
      if (name.empty()) return fail(first, "an empty value name must be written as @");
      // A value name is a text: a control character (a NUL above all) could be neither
      // looked up nor written back.
      if (HasControl(name)) return fail(first, "a value name holds a control character");
    } else {
      return fail(first, "not a key, a value or a comment");
    }
    // pos is just after the @ or the closing quote, so blanks before the = are refused.
    if (pos >= line.size() || line[pos] != '=') return fail(first, "= expected after the name");
    std::string data = line.substr(pos + 1);
    if (!data.empty() && data[0] == '"') {
      std::string s;
      size_t p = 0;
      // Nothing may follow the closing quote, not even a comment.
      if (!ReadQuoted(data, &p, &s) || p != data.size()) return fail(first, "badly quoted text");
      std::vector<uint8_t> bytes(s.begin(), s.end());
      bytes.push_back(0);
      key->SetValue(name, REG_SZ, std::move(bytes));
    } else if (data.rfind("dword:", 0) == 0) {
      uint32_t x;
      if (!ParseHexNumber(std::string_view(data).substr(6), &x, 8))
        return fail(first, "dword: needs up to 8 hex digits");
      key->SetValue(name, REG_DWORD,
                    {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    } else if (data.rfind("hex", 0) == 0) {
      DWORD type = REG_BINARY;
      size_t colon = data.find(':');
      if (colon == std::string::npos) return fail(first, "hex data needs a colon");
      // hex:01 has an empty tag and stays REG_BINARY; hex(7):01 has the tag (7), which sets type
      // to 7.
      std::string_view tag = std::string_view(data).substr(3, colon - 3);
      if (!tag.empty()) {
        if (tag.size() < 3 || tag.front() != '(' || tag.back() != ')' ||
            !ParseHexNumber(tag.substr(1, tag.size() - 2), &type, 8))
          return fail(first, "bad hex(type)");
      }
      std::string list = data.substr(colon + 1);
      // Joins continued lines and moves i past them, so the outer loop does not take them for
      // values. Blanks around the joint do not matter: line ends were trimmed when the text was
      // split, and line starts are trimmed here.
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (++i >= lines.size()) return fail(first, "the hex list continues past the end");
        list += TrimLeft(lines[i]);
      }
      std::vector<uint8_t> bytes;
      if (!ParseHexList(list, &bytes)) return fail(first, "bad hex list");
      key->SetValue(name, type, std::move(bytes));
    } else {
      return fail(first, "unknown kind of data");
    }
  }
  return true;
}

std::string FormatRegedit4(const RegTree& tree) {
  // A root without values and subkeys adds no text, so an empty tree gives just this header.
  std::string out = "REGEDIT4\r\n\r\n";
  for (int r = 0; r < static_cast<int>(RegRoot::kCount); ++r)
    FormatTree(&out, tree.roots[r], RegRootName(static_cast<RegRoot>(r)));
  return out;
}

}  // namespace sorbek::platform
