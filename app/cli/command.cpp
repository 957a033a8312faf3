/*
 * Looks up parsed options and builds the option-table rows that several commands share. A row may
 * carry a check, a closure that returns false and fills *error for a bad value. The closures from
 * NumberFrom and OneOf hold their own copies of the limits and words, so they outlive the call
 * that made them. A check only judges the text: the value stays a string in Args and has to be
 * converted again where it is used.
 */
#include "app/cli/command.h"

#include <cerrno>
#include <cstdlib>

namespace sorbek::cli {

// The last value wins: Set("png", "a") and then Set("png", "b") gives "b". An option set to an
// empty string gives that empty string, not the fallback.
std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> Args::GetAll(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

std::function<bool(const std::string&, std::string*)> NumberFrom(long long min, long long max,
                                                                 const std::string& what) {
  return [min, max, what](const std::string& value, std::string* error) {
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    // The empty string needs its own test: strtoll returns 0 for it with end at the terminator,
    // which a range starting at 0 would accept. With 1 to 128, "12x" stops at the x and "129"
    // fails the range.
    if (value.empty() || *end != '\0' || errno == ERANGE || n < min || n > max) {
      *error = what + " (" + std::to_string(min) + " to " + std::to_string(max) + "), not '" +
               value + "'";
      return false;
    }
    return true;
  };
}

std::function<bool(const std::string&, std::string*)> OneOf(std::vector<std::string> words) {
  return [words](const std::string& value, std::string* error) {
    for (const std::string& w : words)
      if (value == w) return true;
    std::string list;
    // Three words a, b and c read "a, b or c"; testing i == 0 first keeps a single word free of "
    // or ".
    for (size_t i = 0; i < words.size(); ++i)
      list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    *error = "takes " + list + ", not '" + value + "'";
    return false;
  };
}

OptionSpec MachineOption(const std::string& help) {
  return {"machine", OptionKind::kValue, "DIR",
          help.empty() ? "the machine folder whose drive letters TARGET names (default: the "
                         "default machine)"
                       : help,
          nullptr};
}

OptionSpec PartitionOption() {
  return {"partition", OptionKind::kValue, "N",
          "the partition of a partitioned disk image or device (1-4 primary, 5 on logical; "
          "default: the first FAT partition)",
          NumberFrom(1, 128, "needs a partition number")};
}

OptionSpec JsonOption() {
  return {"json", OptionKind::kFlag, "", "print the results as one JSON object on stdout", nullptr};
}

OptionSpec ProgressOption() {
  return {"progress", OptionKind::kFlag, "",
          "one line on stderr for each step forward, for programs to read: STEP DONE TOTAL "
          "(\"defragmenting 12 40\"; TOTAL 0 when not known)",
          nullptr};
}

OptionSpec PngOption() {
  return {"png", OptionKind::kValue, "FILE", "save the drive map as a PNG picture", nullptr};
}

OptionSpec OffsetOption() {
  return {"offset", OptionKind::kValue, "BYTES",
          "the volume starts at this byte of the image or device (a multiple of 512); no "
          "partition table is read",
          [](const std::string& value, std::string* error) {
            // The range check comes first, so the conversion below cannot meet trailing text or
            // overflow. 1024 passes; 1000 leaves 488 and is refused.
            if (!NumberFrom(0, 1LL << 60, "needs a byte offset")(value, error)) return false;
            if (std::strtoll(value.c_str(), nullptr, 10) % 512 != 0) {
              *error = "needs a multiple of 512, not '" + value + "'";
              return false;
            }
            return true;
          }};
}

OptionSpec CodePageOption() {
  return {"codepage", OptionKind::kValue, "N",
          "the OEM code page of the short names of an image or device given on its own (437 "
          "by default; 850 in western Europe); a machine's drives use the codepage= of its "
          "machine.ini",
          NumberFrom(1, 65535, "needs a code page number")};
}

std::vector<OptionSpec> TargetOptions() {
  return {MachineOption(), PartitionOption(), OffsetOption(), CodePageOption()};
}

}  // namespace sorbek::cli
