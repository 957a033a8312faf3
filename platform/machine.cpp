/*
 * Builds a Machine from a folder's machine.ini or around a single image, and finds the FAT volume
 * behind each drive letter. Load checks the settings without opening an image. The first
 * DriveImage call for a letter runs Resolve, which picks the partition and keeps the opened view
 * in the MachineDrive for later calls. The boot sector, volume and free-space queries and
 * MakeDevice all go through DriveImage. read_only_ and dry_run_ are read while resolving, so
 * changing them does not by itself alter a drive already resolved.
 */
#include "platform/machine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/code_page.h"
#include "platform/fat_probe.h"
#include "platform/gpt.h"
#include "platform/le.h"
#include "platform/partition.h"

namespace sorbek::platform {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s) {
  // "\r" is in the set because getline takes off only the "\n" of a CR LF line end.
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7F may have; hence the
  // cast to unsigned char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One value of machine.ini with the line it came from.
struct IniValue {
  std::string text;
  int line = 0;
};
using Section = std::map<std::string, IniValue>;
// One [section] block in file order, its name and keys in lower case, with the line of its header
// for messages.
struct IniSection {
  std::string name;
  int line = 0;
  Section values;
};

// Reads machine.ini; a line that is neither a section, a key=value pair, a comment nor blank
// is an error naming its line.
bool ReadIniFile(const std::string& path, std::vector<IniSection>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot read the machine description";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // Both brackets are needed, so a header with a comment behind it is not taken as one.
    if (line.front() == '[' && line.back() == ']') {
      out->push_back({Lower(Trim(line.substr(1, line.size() - 2))), number, {}});
      continue;
    }
    // Until its first [section] the file may be anything (machine.ini can be a link to any
    // file of the host): it is named, never quoted.
    if (out->empty()) {
      *error = where + "stands before any [section]; the file is not a machine description";
      return false;
    }
    // Only the first "=" splits the line, so a value may hold others.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)).empty()) {
      // Only the offending line is quoted, and not at any length.
      const std::string quoted = line.size() > 80 ? line.substr(0, 80) + "..." : line;
      *error = where + "cannot be understood: \"" + quoted + "\" (expected [section] or key=value)";
      return false;
    }
    const std::string key = Lower(Trim(line.substr(0, eq)));
    // Covers this block alone; Load catches a second [machine] block or a repeated drive.
    if (out->back().values.count(key)) {
      *error = where + key + " is given twice in [" + out->back().name + "]";
      return false;
    }
    out->back().values[key] = {Trim(line.substr(eq + 1)), number};
  }
  return true;
}

// A whole number from `min` to `max`, or an error naming the line.
bool IniNumber(const std::string& path, const std::string& key, const IniValue& v, uint64_t min,
               uint64_t max, uint64_t* out, std::string* error) {
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would fail
  // a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v.text.c_str(), &end, 10);
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value;
  // demanding a digit first shuts these out. The test of `end` refuses "12x".
  if (v.text.empty() || !std::isdigit(static_cast<unsigned char>(v.text[0])) || *end != '\0' ||
      errno == ERANGE || n < min || n > max) {
    *error = path + " line " + std::to_string(v.line) + ": " + key + "=" + v.text +
             ": expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  *out = n;
  return true;
}

// The label entry of the root folder (Windows reports it rather than the boot sector's).
// False when the root has none or cannot be read.
bool ReadRootLabel(VolumeImage& img, const BootSector& b, std::string* label) {
  std::vector<uint8_t> buf;
  // Searches one run of 32-byte folder entries and answers true at the first label. False means
  // either that the run is used up, and the next cluster may be tried, or that a 0x00 entry ended
  // the folder, in which case `end` is set too.
  auto scan = [&](const std::vector<uint8_t>& data, bool* end) {
    for (size_t i = 0; i + 32 <= data.size(); i += 32) {
      const uint8_t* e = &data[i];
      if (e[0] == 0x00) {
        *end = true;
        return false;
      }
      // Skips deleted entries (0xE5) and pieces of long names (0x0F), which carry the volume bit
      // as well. The mask wants the volume bit 0x08 without the folder bit 0x10: attributes 0x28
      // pass, 0x10 does not.
      if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x18) != 0x08) continue;
      std::string text(reinterpret_cast<const char*>(e), 11);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // 0x05 stands for a real first byte of 0xE5, which would otherwise mark the entry as
      // deleted.
      if (!text.empty() && static_cast<uint8_t>(text[0]) == 0x05) text[0] = static_cast<char>(0xE5);
      *label = text;
      return true;
    }
    return false;
  };
  bool end = false;
  // The root of FAT12 and FAT16 is one fixed area, read in a single piece; that of FAT32 is a
  // cluster chain, followed below.
  if (b.type != FatType::kFat32) {
    buf.resize(size_t(b.root_entries) * 32);
    return img.Read(uint64_t(b.first_root_sector) * b.bytes_per_sector, buf.data(), buf.size()) &&
           scan(buf, &end);
  }
  buf.resize(b.BytesPerCluster());
  uint32_t c = b.root_cluster;
  // Bounded by the cluster count, so a looping chain ends.
  for (uint32_t n = 0; n < b.cluster_count && c >= 2 && c <= b.cluster_count + 1 && !end; ++n) {
    if (!img.Read(b.ClusterSector(c) * b.bytes_per_sector, buf.data(), buf.size())) return false;
    if (scan(buf, &end)) return true;
    uint8_t next[4];
    if (!img.Read(uint64_t(b.first_fat_sector) * b.bytes_per_sector + uint64_t(c) * 4, next, 4))
      return false;
    // The top four bits of a FAT32 entry are reserved. An end mark such as 0x0FFFFFFF lies above
    // `cluster_count + 1`, so the loop condition ends the chain.
    c = Le32(next) & 0x0FFFFFFF;
  }
  return false;
}

// Callback for ReadPartitionTable: `ctx` must be a VolumeImage, and sectors count 512 bytes each.
bool ReadSectorOf(void* ctx, uint64_t sector, uint8_t* out) {
  return static_cast<VolumeImage*>(ctx)->Read(sector * 512, out, 512);
}

}  // namespace

size_t SectorBufferSize(uint64_t total_physical_bytes) {
  // Rounds up to whole megabytes: exactly 23 MB gives the smaller buffer, one byte more counts as
  // 24 and gives the larger.
  uint64_t mb = (total_physical_bytes + 0xFFFFF) / 0x100000;
  return mb < 24 ? 0x80000 : 0x100000;
}

// Lenient, unlike the check in Load: a part that is missing or does not start as a number becomes
// 0, so "4.10" gives 4, 10 and 0.
VersionInfo ParseVersion(const std::string& text) {
  VersionInfo v;
  v.text = text;
  unsigned parts[3] = {0, 0, 0};
  std::istringstream in(text);
  std::string piece;
  for (int i = 0; i < 3 && std::getline(in, piece, '.'); ++i) {
    try {
      parts[i] = static_cast<unsigned>(std::stoul(piece));
    } catch (...) {
      parts[i] = 0;
    }
  }
  v.major = parts[0];
  v.minor = parts[1];
  v.build = parts[2];
  return v;
}

// Stops at the first problem with a null result, so a half-filled Machine is not handed out. A
// wrong image path is not noticed here but when the drive is first used.
std::unique_ptr<Machine> Machine::Load(const std::string& folder, std::string* error) {
  std::error_code ec;
  // Made absolute so that image paths built from it do not depend on a later change of the working
  // directory.
  fs::path dir = fs::absolute(folder, ec);
  const std::string ini = (dir / "machine.ini").string();
  std::vector<IniSection> sections;
  if (!ReadIniFile(ini, &sections, error)) return nullptr;
  auto m = std::unique_ptr<Machine>(new Machine());
  m->folder_ = dir.string();
  auto at = [&ini](int line) { return ini + " line " + std::to_string(line) + ": "; };
  // Every key a section knows; any other is reported, so that a misspelt one is not
  // silently ignored.
  auto unknown_key = [&](const IniSection& s, std::initializer_list<const char*> known) {
    for (const auto& [key, v] : s.values) {
      bool found = false;
      for (const char* k : known) found = found || key == k;
      if (!found) {
        *error = at(v.line) + "unknown setting \"" + key + "\" in [" + s.name + "]";
        return true;
      }
    }
    return false;
  };
  bool machine_seen = false;
  for (const IniSection& section : sections) {
    const Section& kv = section.values;
    if (section.name == "machine") {
      if (machine_seen) {
        *error = at(section.line) + "[machine] is given twice";
        return nullptr;
      }
      machine_seen = true;
      if (unknown_key(section, {"windows_version", "memory_mb", "windows_dir", "system_dir",
                                "temp_dir", "program_dir", "swap_file", "swap_size_mb",
                                "codepage"}))
        return nullptr;
      // A key with an empty value counts as not given, and the Machine's default stays.
      auto get = [&](const char* k, std::string* dst) {
        auto it = kv.find(k);
        if (it != kv.end() && !it->second.text.empty()) *dst = it->second.text;
      };
      if (auto it = kv.find("windows_version"); it != kv.end()) {
        const std::string& text = it->second.text;
        // Digits and exactly two dots, none at an end and none side by side, leave three non-empty
        // numbers, so stoul below finds digits in each.
        bool ok = !text.empty() && text.front() != '.' && text.back() != '.' &&
                  text.find("..") == std::string::npos &&
                  text.find_first_not_of("0123456789.") == std::string::npos &&
                  std::count(text.begin(), text.end(), '.') == 2;
        // Each part must also fit its field (4.10.2222: major, minor, build).
        for (size_t i = 0, start = 0; ok && i < 3; ++i) {
          const size_t dot = text.find('.', start);
          const std::string part = text.substr(start, dot - start);
          // The length is tested first, which keeps stoul in range; 99999 passes it and then fails
          // the limit of 65535. For the last part `dot` is npos, so substr takes the rest and the
          // loop ends before `start` is used again.
          ok = part.size() <= 5 && std::stoul(part) <= 65535;
          start = dot + 1;
        }
        if (!ok) {
          *error = at(it->second.line) + "windows_version=" + text +
                   ": expected a version such as 4.10.2222";
          return nullptr;
        }
        m->version_ = ParseVersion(text);
      }
      uint64_t n = 0;
      if (auto it = kv.find("memory_mb"); it != kv.end()) {
        if (!IniNumber(ini, "memory_mb", it->second, 1, 4095, &n, error)) return nullptr;
        m->memory_mb_ = static_cast<uint32_t>(n);
      }
      get("windows_dir", &m->windows_dir_);
      get("system_dir", &m->system_dir_);
      get("temp_dir", &m->temp_dir_);
      get("program_dir", &m->program_dir_);
      get("swap_file", &m->swap_file_);
      if (auto it = kv.find("swap_size_mb"); it != kv.end()) {
        if (!IniNumber(ini, "swap_size_mb", it->second, 0, 4095, &n, error)) return nullptr;
        m->swap_size_mb_ = static_cast<uint32_t>(n);
      }
      if (auto it = kv.find("codepage"); it != kv.end()) {
        std::string why;
        if (!IniNumber(ini, "codepage", it->second, 1, 65535, &n, error)) return nullptr;
        if (!OemCodePageUsable(static_cast<int>(n), &why)) {
          *error = at(it->second.line) + "codepage=" + it->second.text + ": " + why;
          return nullptr;
        }
        m->oem_code_page_ = static_cast<int>(n);
      }
    } else if (section.name.rfind("drive ", 0) == 0 && section.name.size() == 7 &&
               std::isalpha(static_cast<unsigned char>(section.name[6]))) {
      if (unknown_key(section, {"image", "partition", "type"})) return nullptr;
      MachineDrive d;
      // Index 6 is the letter after "drive ". ReadIniFile made it lower case, while Drive compares
      // with capitals.
      d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(section.name[6])));
      auto img = kv.find("image");
      if (img == kv.end() || img->second.text.empty()) {
        *error = at(section.line) + "drive " + d.letter + ": names no image";
        return nullptr;
      }
      fs::path p(img->second.text);
      // A relative image path starts from the machine's folder, not the working directory.
      // Normalising works on the text alone, so "/m/../c.img" becomes "/c.img" without a look at
      // the disk.
      d.host_path = (p.is_absolute() ? p : dir / p).lexically_normal().string();
      if (auto part = kv.find("partition"); part != kv.end()) {
        uint64_t n = 0;
        // 0 leaves the choice to Resolve; from 1 up it is a partition's number in the table.
        if (!IniNumber(ini, "partition", part->second, 0, 128, &n, error)) return nullptr;
        d.partition = static_cast<int>(n);
      }
      if (auto type = kv.find("type"); type != kv.end()) {
        const std::string t = Lower(type->second.text);
        if (t != "fixed" && t != "removable") {
          *error =
              at(type->second.line) + "type=" + type->second.text + ": expected fixed or removable";
          return nullptr;
        }
        d.removable = t == "removable";
      }
      // Must run before push_back, or the drive would find itself.
      if (m->Drive(d.letter)) {
        *error = at(section.line) + "drive " + d.letter + ": is named twice";
        return nullptr;
      }
      m->drives_.push_back(d);
    } else {
      *error = at(section.line) + "unknown section [" + section.name +
               "] (expected [machine] or [drive X] with a drive letter X)";
      return nullptr;
    }
  }
  std::sort(m->drives_.begin(), m->drives_.end(),
            [](const MachineDrive& a, const MachineDrive& b) { return a.letter < b.letter; });
  // Called last, so a Load that fails returns before switching the code page.
  UseOemCodePage(m->oem_code_page_);
  return m;
}

// Makes a machine with the one drive C: and default settings. `partition` is not checked here; a
// number that does not exist is reported by Resolve.
std::unique_ptr<Machine> Machine::ForImage(const std::string& path, int partition,
                                           std::string* error) {
  std::error_code ec;
  // With an error code given, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!fs::exists(path, ec)) {
    *error = path + ": no such file or device";
    return nullptr;
  }
  if (fs::is_directory(path, ec)) {
    *error = path + ": is a directory, not a disk image or device";
    return nullptr;
  }
  auto m = std::unique_ptr<Machine>(new Machine());
  UseOemCodePage(m->oem_code_page_);
  MachineDrive d;
  d.letter = 'C';
  d.host_path = fs::absolute(path, ec).string();
  d.partition = partition;
  m->drives_.push_back(d);
  return m;
}

bool Machine::SetOemCodePage(int code_page, std::string* error) {
  // The field follows only when the switch worked, so a refused code page leaves the former one
  // recorded.
  if (!UseOemCodePage(code_page, error)) return false;
  oem_code_page_ = code_page;
  return true;
}

// The pointer leads into drives_, so adding a drive may invalidate it. Null when the machine has
// no such letter.
MachineDrive* Machine::Drive(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (auto& d : drives_)
    if (d.letter == letter) return &d;
  return nullptr;
}

bool Machine::FinishResolve(MachineDrive& d, uint64_t offset, std::string* error) {
  // Writes are diverted before the drive counts as resolved, so a dry run does not hand out an
  // image whose writes would reach the host file. If that fails the image is dropped and the next
  // call starts over.
  if (dry_run_ && !d.image->DivertWrites(error)) {
    d.image.reset();
    return false;
  }
  d.offset = offset;
  d.length = d.image->Size();
  d.resolved = true;
  return true;
}

// Opens the whole image to find the volume, then opens a view of the chosen partition alone.
// Partition 0 means the image may itself be a volume, or else the best FAT partition is sought; a
// forced offset skips the search. A failed attempt is repeated in full by the next call, and the
// warnings are cleared so that they do not pile up.
bool Machine::Resolve(MachineDrive& d, std::string* error, bool* busy) {
  if (d.resolved && d.image) return true;
  d.warnings.clear();
  if (d.forced_offset >= 0) return ResolveAtOffset(d, error, busy);
  auto whole = VolumeImage::Open(d.host_path, 0, 0, read_only_, error, busy);
  if (!whole) return false;
  uint8_t s0[512];
  if (whole->Size() < 512) {
    *error = d.host_path + ": too small to hold a FAT volume";
    return false;
  }
  // Cleared so that 0 after a failed read means the image ended early rather than a system error.
  errno = 0;
  if (!whole->Read(0, s0, 512)) {
    // Saved at once, because building the message may change errno.
    const int why = errno;
    *error = d.host_path + ": read error in the first sector (" +
             (why != 0 ? std::strerror(why) : "the image ended early") + ")";
    return false;
  }
  uint64_t offset = 0, length = 0;
  if (d.partition == 0 && LooksLikeFatBootSector(s0)) {
    // The image is a bare volume: the handle already open is kept, and the offset stays 0.
    d.image = whole;
  } else {
    std::vector<Partition> parts, containers;
    std::string why;
    bool table = ReadPartitionTable(&ReadSectorOf, whole.get(), whole->Size() / 512, &parts, &why,
                                    &containers);
    // A GPT disk shows one protective entry in sector 0; its own table says the rest.
    if (table && std::any_of(parts.begin(), parts.end(),
                             [](const Partition& p) { return p.type == kGptProtective; })) {
      // Refills `parts` from empty, which drops the protective entry. The containers came from the
      // MBR and have no meaning for a GPT, so they go as well.
      table = ReadGptPartitions(d.host_path, whole->Size() / 512, &parts, &why);
      containers.clear();
    }
    // A boot sector that names its file system but whose parameter block fails the checks
    // is a damaged volume, not a disk without partitions.
    const bool has_fat =
        std::any_of(parts.begin(), parts.end(), [](const Partition& p) { return p.IsFat(); });
    // Tested before `table`, so a damaged volume gets this message rather than the table reader's.
    // FAT12 and FAT16 keep their type text at 0x36, where "FAT1" matches both, and FAT32 keeps it
    // at 0x52.
    if (d.partition == 0 && !has_fat &&
        (std::memcmp(s0 + 0x36, "FAT1", 4) == 0 || std::memcmp(s0 + 0x52, "FAT32", 5) == 0)) {
      *error = d.host_path + ": not a FAT volume: its boot sector's parameter block is not sound";
      return false;
    }
    if (!table) {
      *error = d.host_path + ": " + why;
      return false;
    }
    // The content tells a FAT volume, whatever the type says: type bytes are often wrong,
    // and a GPT basic data partition may hold another file system.
    std::vector<int> content(parts.size(), -1);  // unknown, no, yes
    // Examines a partition when first asked and remembers the answer, as the picks and warnings
    // below ask again. An entry with a zero count is a "no" without a look.
    auto holds_fat = [&](size_t i) {
      if (content[i] < 0) {
        const Partition& p = parts[i];
        content[i] =
            p.sector_count > 0 && HoldsFatVolume(d.host_path, p.first_sector * 512,
                                                 p.sector_count * 512);
      }
      return content[i] == 1;
    };
    // `parts.size()` means nothing picked yet. Each loop tests it, so a later pass runs only when
    // the earlier ones found nothing: with a FAT type over other content at 0 and a FAT volume of
    // another type at 1, the first pass finds none and the second takes 1.
    size_t pick = parts.size();
    if (d.partition == 0) {
      // Type and content agreeing first, then content alone, then an MBR FAT type alone
      // (a damaged volume, which the geometry check then describes).
      for (size_t i = 0; i < parts.size() && pick == parts.size(); ++i)
        if (parts[i].IsFat() && holds_fat(i)) pick = i;
      for (size_t i = 0; i < parts.size() && pick == parts.size(); ++i)
        if (holds_fat(i)) pick = i;
      for (size_t i = 0; i < parts.size() && pick == parts.size(); ++i)
        if (parts[i].IsFat() && parts[i].type_guid.empty()) pick = i;
    } else {
      // Compares the number and not the index, as empty slots leave gaps in the numbering.
      for (size_t i = 0; i < parts.size() && pick == parts.size(); ++i)
        if (parts[i].number == d.partition) pick = i;
    }
    if (pick == parts.size()) {
      *error = d.host_path + (d.partition == 0 ? ": the disk has no FAT partition"
                                               : ": no partition " + std::to_string(d.partition));
      return false;
    }
    const Partition* chosen = &parts[pick];
    const std::string part_name = "partition " + std::to_string(chosen->number);
    // Only a partition asked for by number can fail here; an automatic pick has the type or the
    // content.
    if (!chosen->IsFat() && !holds_fat(pick)) {
      *error = d.host_path + ": " + part_name + " is not a FAT partition (type " +
               chosen->TypeText() + ")";
      return false;
    }
    if (!chosen->IsFat()) {
      d.warnings.push_back(part_name + " holds a FAT volume though its type (" +
                           chosen->TypeText() + ") is not a FAT type; taken as FAT");
    } else if (chosen->sector_count > 0 && !holds_fat(pick)) {
      d.warnings.push_back(part_name + " has a FAT type (" + chosen->TypeText() +
                           ") but its content is not recognised as a FAT volume");
    }
    // A zero count must stop here: `range` below would give an end before the start, and Open is
    // passed a length of 0 where no length is set.
    if (chosen->sector_count == 0) {
      *error = d.host_path + ": partition " + std::to_string(chosen->number) +
               " reaches beyond the end of the image (truncated image)";
      return false;
    }
    // Writing a partition that shares sectors with another would write into the other.
    const std::vector<const Partition*> overlaps =
        OverlappingPartitions(*chosen, parts, containers);
    if (!overlaps.empty()) {
      auto range = [](const Partition& p) {
        // The last sector is included: start 63 with a count of 100 reads "sectors 63-162".
        return "sectors " + std::to_string(p.first_sector) + "-" +
               std::to_string(p.first_sector + p.sector_count - 1);
      };
      std::string text = part_name + " (" + range(*chosen) + ") overlaps ";
      for (size_t i = 0; i < overlaps.size(); ++i) {
        const Partition& o = *overlaps[i];
        // Joins three names as "a, b and c".
        if (i > 0) text += i + 1 == overlaps.size() ? " and " : ", ";
        // Compares addresses, not contents, so the pointers must lead into `containers` itself,
        // and that vector must not change while they are in use.
        const bool container = std::any_of(containers.begin(), containers.end(),
                                           [&](const Partition& c) { return &c == &o; });
        text += std::string(container ? "the extended partition " : "partition ") +
                std::to_string(o.number) + " (" + range(o) + ")";
      }
      // A dry run is refused like a real write, even on an image opened read-only.
      if (!read_only_ || dry_run_) {
        *error = d.host_path + ": " + text +
                 " in the partition table: writing it would write into the other; refused "
                 "(commands that only read still work on it)";
        return false;
      }
      d.warnings.push_back(text + " in the partition table; only read, never written");
    }
    // Table sectors count 512 bytes: sector 63 gives offset 32256.
    offset = chosen->first_sector * 512;
    length = chosen->sector_count * 512;
    d.resolved_partition = chosen->number;
    // One descriptor per host file: the partition's view shares the lock with nobody else.
    whole.reset();
    // Positions in the new view count from the partition's start, so its sector 0 is the boot
    // sector.
    d.image = VolumeImage::Open(d.host_path, offset, length, read_only_, error, busy);
    if (!d.image) return false;
  }
  return FinishResolve(d, offset, error);
}

// A volume at a known place in the image: no partition table is read.
bool Machine::ResolveAtOffset(MachineDrive& d, std::string* error, bool* busy) {
  // Resolve calls this only for an offset of 0 or more, so the cast keeps the value.
  const uint64_t offset = static_cast<uint64_t>(d.forced_offset);
  d.image = VolumeImage::Open(d.host_path, offset, 0, read_only_, error, busy);
  if (!d.image) return false;
  if (d.image->Size() < 512) {
    *error = d.host_path + ": the image ends before offset " + std::to_string(offset) + " + 512";
    d.image.reset();
    return false;
  }
  return FinishResolve(d, offset, error);
}

std::shared_ptr<VolumeImage> Machine::DriveImage(char letter, std::string* error, bool* busy) {
  // Cleared first, so that a failure before any image is opened does not leave an old true behind.
  if (busy) *busy = false;
  MachineDrive* d = Drive(letter);
  if (!d) {
    *error = std::string("the machine has no drive ") + letter + ":";
    return nullptr;
  }
  if (!Resolve(*d, error, busy)) return nullptr;
  // Shared with the MachineDrive: the image stays open as long as either holds it.
  return d->image;
}

std::unique_ptr<ImageDevice> Machine::MakeDevice(char letter, std::string* error) {
  auto image = DriveImage(letter, error);
  if (!image) return nullptr;
  // Looked up after DriveImage, which fills in the offset and length used below.
  MachineDrive* d = Drive(letter);
  ImageDevice::Source src;
  src.host_path = d->host_path;
  src.offset = d->offset;
  src.length = d->length;
  src.machine_folder = folder_;
  src.letter = d->letter;
  // The swap file is passed on only to the device of the drive whose letter begins its path.
  if (!swap_file_.empty() && std::toupper(static_cast<unsigned char>(swap_file_[0])) == d->letter) {
    src.swap_path = swap_file_;
    // 256 pages to the megabyte, 4 KB each: 64 MB makes 16384 pages.
    src.swap_pages = swap_size_mb_ * 256;
  }
  auto device = std::make_unique<ImageDevice>(src, image);
  // The pointer leads into this Machine, so it is good only as long as the Machine lives.
  device->SetFirstClusterSource(&forwarder_);
  return device;
}

bool Machine::ReadBootSector(char letter, BootSector* out, std::string* error) {
  auto image = DriveImage(letter, error);
  if (!image) return false;
  uint8_t s0[512];
  if (!image->Read(0, s0, 512)) {
    *error = "cannot read the boot sector";
    return false;
  }
  return ParseBootSector(s0, image->Size(), out, error);
}

// `b` must describe the same drive: its FAT size sets the buffer, and the loop indexes up to its
// cluster count without a check of its own. `free_clusters` is written only on success.
bool Machine::CountFreeClusters(char letter, const BootSector& b, uint32_t* free_clusters) {
  std::string error;
  auto image = DriveImage(letter, &error);
  if (!image) return false;
  std::vector<uint8_t> fat(size_t(b.fat_sectors_used) * b.bytes_per_sector);
  if (!image->Read(uint64_t(b.first_fat_sector) * b.bytes_per_sector, fat.data(), fat.size()))
    return false;
  uint32_t count = 0;
  // Clusters are numbered from 2, so ten of them run from 2 to 11.
  const uint32_t highest = b.cluster_count + 1;
  for (uint32_t c = 2; c <= highest; ++c) {
    uint32_t v;
    if (b.type == FatType::kFat32) {
      // Without the mask, a free entry with reserved bits set would count as used.
      v = Le32(&fat[size_t(c) * 4]) & 0x0FFFFFFF;
    } else if (b.type == FatType::kFat16) {
      v = Le16(&fat[size_t(c) * 2]);
    } else {
      // FAT12 packs two entries into three bytes: cluster 4 starts at byte 6 and takes the low 12
      // bits, cluster 5 at byte 7 and takes the high 12.
      uint16_t w = Le16(&fat[c + c / 2]);
      v = (c & 1) ? (w >> 4) : (w & 0xFFF);
    }
    if (v == 0) ++count;
  }
  *free_clusters = count;
  return true;
}

// Answers from the settings without opening the image, so an unreadable drive still has a type.
// Text after "X:" is ignored.
unsigned Machine::GetDriveType(const std::string& root) {
  if (root.size() < 2 || root[1] != ':') return kDriveNoRoot;
  MachineDrive* d = Drive(root[0]);
  if (!d) return kDriveNoRoot;
  return d->removable ? kDriveRemovable : kDriveFixed;
}

bool Machine::GetVolumeInformation(const std::string& root, std::string* label, uint32_t* serial,
                                   std::string* fs_name) {
  BootSector b;
  std::string error;
  if (root.empty() || !ReadBootSector(root[0], &b, &error)) {
    last_error_ = 21;  // not ready
    return false;
  }
  *label = (b.label == "NO NAME") ? "" : b.label;
  // ReadRootLabel sets `label` only when it finds an entry, so its result can be dropped and the
  // boot sector's label stands otherwise.
  if (auto image = DriveImage(root[0], &error)) ReadRootLabel(*image, b, label);
  *serial = b.serial;
  *fs_name = b.type == FatType::kFat32 ? "FAT32" : "FAT";
  return true;
}

// Counts the free clusters afresh from the FAT on each call. On failure the outputs are left as
// they were.
bool Machine::GetDiskFreeSpace(const std::string& root, uint32_t* spc, uint32_t* bps,
                               uint32_t* free_clusters, uint32_t* total_clusters) {
  BootSector b;
  std::string error;
  if (root.empty() || !ReadBootSector(root[0], &b, &error) ||
      !CountFreeClusters(root[0], b, free_clusters)) {
    last_error_ = 21;
    return false;
  }
  *spc = b.sectors_per_cluster;
  *bps = b.bytes_per_sector;
  *total_clusters = b.cluster_count;
  return true;
}

bool Machine::GetDiskFreeSpaceEx(const std::string& root, uint64_t* free_to_caller,
                                 uint64_t* total_bytes, uint64_t* free_bytes) {
  uint32_t spc, bps, free_c, total_c;
  // A failure has already set last_error_. The products below start in 64 bits, as 200000 clusters
  // of 64 sectors of 512 bytes make 6553600000, too much for 32.
  if (!GetDiskFreeSpace(root, &spc, &bps, &free_c, &total_c)) return false;
  *total_bytes = uint64_t(total_c) * spc * bps;
  *free_bytes = uint64_t(free_c) * spc * bps;
  *free_to_caller = *free_bytes;
  return true;
}

}  // namespace sorbek::platform
