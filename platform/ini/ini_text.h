#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorbek::platform {

// An INI file held in memory as its lines, edited in place so that everything the edits do
// not touch (comments, unknown lines, order, spacing) is written back as it was read.
//
// A line whose first non-blank character is "[" starts a section (name up to "]", blanks
// trimmed); ";" starts a comment; a line with "=" is an entry (key and value trimmed). Section
// and key names match without regard to case; the first of several equal names wins.
class IniText {
 public:
  // Lines end in CR LF or LF; a Ctrl-Z at the very end closes the file.
  static IniText Parse(std::string_view bytes);
  std::string Serialize() const;  // every line ends in CR LF

  std::vector<std::string> Sections() const;
  // Keys of a section in file order; nullopt when the section is missing.
  std::optional<std::vector<std::string>> Keys(std::string_view section) const;
  // The entry's value, blanks trimmed and one pair of enclosing quotes removed.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Each answers whether the text changed.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool DeleteSection(std::string_view section);

  bool Empty() const { return lines_.empty(); }

 private:
  // Index of the section's header line, or npos.
  size_t FindSection(std::string_view section) const;
  // One past the last line of the section starting at `header`.
  size_t SectionEnd(size_t header) const;
  size_t FindKey(size_t header, std::string_view key) const;

  std::vector<std::string> lines_;
};

// Whether a name or value can be written without changing how the file reads: no line
// breaks; a section name without "]"; a key that is not empty, has no "=", and does not
// begin like a section or a comment.
bool IsWritableIniSection(std::string_view section);
bool IsWritableIniKey(std::string_view key);
bool IsWritableIniValue(std::string_view value);

}  // namespace sorbek::platform
