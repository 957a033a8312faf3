/*
 * Keeps an INI file as a plain list of lines and answers each query by scanning it, with no index
 * beside it. A lookup goes from FindSection through SectionEnd to FindKey, and the edits insert,
 * replace or erase lines at the index found. The IsWritable checks stand apart: Set does not call
 * them, so its caller must do so first.
 */
#include "platform/ini/ini_text.h"

namespace sorbek::platform {

namespace {

constexpr size_t npos = std::string::npos;

std::string_view Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Folds ASCII letters only; other bytes must be equal, whatever the locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A missing "]" is tolerated: "[fonts" names "fonts". Text after the "]" is ignored.
bool IsHeader(std::string_view line, std::string_view* name) {
  std::string_view t = Trim(line);
  if (t.empty() || t[0] != '[') return false;
  size_t close = t.find(']');
  *name = Trim(t.substr(1, close == npos ? npos : close - 1));
  return true;
}

bool IsEntry(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  size_t eq = t.find('=');
  if (eq == npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  // A line such as "=5" is turned down here, after both outputs were set, so they count only when
  // the answer is true.
  return !key->empty();
}

bool HasLineBreak(std::string_view s) {
  return s.find('\r') != npos || s.find('\n') != npos || s.find('\0') != npos;
}

}  // namespace

bool IsWritableIniSection(std::string_view section) {
  return !Trim(section).empty() && !HasLineBreak(section) && section.find(']') == npos;
}

bool IsWritableIniKey(std::string_view key) {
  std::string_view t = Trim(key);
  // The key "a=b" with value 1 would read back as key "a" with value "b=1".
  return !t.empty() && !HasLineBreak(key) && key.find('=') == npos && t[0] != '[' && t[0] != ';';
}

bool IsWritableIniValue(std::string_view value) { return !HasLineBreak(value); }

IniText IniText::Parse(std::string_view bytes) {
  IniText out;
  if (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, nl == npos ? npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines_.emplace_back(line);
    // A last line without a newline is kept and ends the loop; "a\nb" and "a\nb\n" both give two
    // lines.
    if (nl == npos) break;
    start = nl + 1;
  }
  return out;
}

std::string IniText::Serialize() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\r\n";
  return out;
}

size_t IniText::FindSection(std::string_view section) const {
  std::string_view want = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (IsHeader(lines_[i], &name) && SameName(name, want)) return i;
  }
  return npos;
}

size_t IniText::SectionEnd(size_t header) const {
  size_t i = header + 1;
  std::string_view name;
  while (i < lines_.size() && !IsHeader(lines_[i], &name)) ++i;
  return i;
}

size_t IniText::FindKey(size_t header, std::string_view key) const {
  std::string_view want = Trim(key);
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view k, v;
    if (IsEntry(lines_[i], &k, &v) && SameName(k, want)) return i;
  }
  return npos;
}

// Repeated sections are listed as often as they stand in the file, though lookups reach only the
// first.
std::vector<std::string> IniText::Sections() const {
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    std::string_view name;
    if (IsHeader(l, &name)) out.emplace_back(name);
  }
  return out;
}

std::optional<std::vector<std::string>> IniText::Keys(std::string_view section) const {
  size_t h = FindSection(section);
  if (h == npos) return std::nullopt;
  std::vector<std::string> out;
  const size_t end = SectionEnd(h);
  for (size_t i = h + 1; i < end; ++i) {
    std::string_view k, v;
    if (IsEntry(lines_[i], &k, &v)) out.emplace_back(k);
  }
  return out;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  size_t h = FindSection(section);
  if (h == npos) return std::nullopt;
  size_t i = FindKey(h, key);
  if (i == npos) return std::nullopt;
  std::string_view k, v;
  IsEntry(lines_[i], &k, &v);
  // The size test keeps a lone quote from counting as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string entry = std::string(Trim(key)) + "=" + std::string(value);
  size_t h = FindSection(section);
  if (h == npos) {
    // One blank line sets the new section off, unless the file is empty or already ends in one.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(Trim(section)) + "]");
    lines_.push_back(entry);
    return true;
  }
  size_t i = FindKey(h, key);
  if (i != npos) {
    // Keep the key as the file spells it.
    std::string_view k, v;
    IsEntry(lines_[i], &k, &v);
    // The comparison is with the text as stored, quotes included, so setting abc over "abc" in
    // quotes rewrites the line.
    if (v == value) return false;
    // `k` points into the line being replaced; the new text is complete before the assignment, so
    // the view is still valid when read.
    lines_[i] = std::string(k) + "=" + std::string(value);
    return true;
  }
  // After the section's last non-blank line, so the blank line before the next section stays.
  size_t at = SectionEnd(h);
  while (at > h + 1 && Trim(lines_[at - 1]).empty()) --at;
  // With the header at 2, entries at 3 and 4, a blank at 5 and the next header at 6, `at` falls
  // from 6 to 5. In a section of blanks only it stops right below the header.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), entry);
  return true;
}

bool IniText::DeleteKey(std::string_view section, std::string_view key) {
  size_t h = FindSection(section);
  if (h == npos) return false;
  size_t i = FindKey(h, key);
  if (i == npos) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

bool IniText::DeleteSection(std::string_view section) {
  size_t h = FindSection(section);
  if (h == npos) return false;
  // Everything up to the next header goes, comments and blank lines included.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(h)));
  return true;
}

}  // namespace sorbek::platform
