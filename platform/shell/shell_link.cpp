/*
 * Builds and reads Windows shell links, the .lnk shortcut files. WriteShortcut completes a link
 * from the disk through DescribeTarget, and MakeShellLink then lays out header, item list, link
 * information and counted strings in that order. ParseShellLink walks the same sequence with one
 * running offset, the header's flags telling it which parts are present, and GetShortcut reduces
 * its result to target, arguments and working directory. The target is stored both as an item list
 * and as a plain path, and the reader prefers the plain path.
 */
#include "platform/shell/shell_link.h"

#include <cstring>
#include <vector>

#include "platform/fatfs/fat_time.h"
#include "platform/fatfs/names.h"
#include "platform/le.h"

namespace sorbek::platform {

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} as stored.
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// My Computer, {20D04FE0-3AEA-1069-A2D8-08002B30309D}, the root of a local path's items.
constexpr uint8_t kMyComputer[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                     0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// Each bit announces one optional part, and the parts follow the header in the order of these
// bits. The parts carry no tags of their own, so a wrong bit would make the reader take one part
// for another. kHasRelativePath and kIsUnicode are only read here; MakeShellLink sets neither.
enum LinkFlags : uint32_t {
  kHasIdList = 0x1,
  kHasLinkInfo = 0x2,
  kHasName = 0x4,
  kHasRelativePath = 0x8,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
  kIsUnicode = 0x80,
};

void Put16(std::string& s, uint16_t v) {
  uint8_t b[2];
  PutLe16(b, v);
  s.append(reinterpret_cast<char*>(b), 2);
}
void Put32(std::string& s, uint32_t v) {
  uint8_t b[4];
  PutLe32(b, v);
  s.append(reinterpret_cast<char*>(b), 4);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

// Empty components are dropped, so a trailing or doubled backslash adds no item: "C:\DIR\" gives
// "C:" and "DIR". An empty path gives an empty list.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The item list of a local path "C:\DIR\FILE.EXT" given in short names.
std::string ItemList(const std::string& short_path, const ShellLink& link) {
  std::string items;
  // Every item starts with a 16-bit size that counts itself: 2 + 1 + 1 + 16 = 20 (0x14) for this
  // one.
  Put16(items, 0x14);
  items += char(0x1F);
  items += char(0x50);
  items.append(reinterpret_cast<const char*>(kMyComputer), 16);
  std::vector<std::string> parts = Components(short_path);
  if (parts.empty()) return "";
  std::string drive = parts[0] + "\\";
  drive.resize(22, '\0');
  // The drive item has a fixed length: 2 for the size, 1 for the type and 22 for the NUL-padded
  // root, 25 in all.
  Put16(items, 25);
  items += char(0x2F);
  items += drive;
  uint16_t date = 0, time = 0;
  uint8_t centis = 0;
  // Only the target's own time is known, so the parent folders' items get the same date and time.
  fatfs::ToFatTime(link.target_time, &date, &time, &centis);
  for (size_t i = 1; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const bool folder = !last || (link.target_attributes & 0x10);
    std::string item;
    item += char(folder ? 0x31 : 0x32);
    item += char(0);
    // Size and attributes describe the target alone; parent folders get size 0 and the plain
    // directory attribute 0x10.
    Put32(item, last && !folder ? link.target_size : 0);
    Put16(item, date);
    Put16(item, time);
    Put16(item, static_cast<uint16_t>(last ? link.target_attributes : 0x10));
    item += parts[i];
    item += '\0';
    // Items are padded to an even length, the 2 size bytes included. "AB.TXT" makes 12 + 6 + 1 =
    // 19 bytes, 21 with the size, so one NUL is added and the item takes 22.
    if ((item.size() + 2) % 2) item += '\0';
    Put16(items, static_cast<uint16_t>(item.size() + 2));
    items += item;
  }
  // A size of 0 ends the list; PathFromItems stops at it.
  Put16(items, 0);
  return items;
}

std::string CountedString(const std::string& s) {
  std::string out;
  Put16(out, static_cast<uint16_t>(s.size()));
  return out + s;
}

// A bounds-checked view of the file's bytes, which it does not own: the string it was made from
// must outlive it.
struct Reader {
  const uint8_t* data;
  size_t size;
  // Comparing n with the bytes left, and not at + n with size, keeps a huge n from wrapping round
  // and passing.
  bool Has(size_t at, size_t n) const { return at <= size && n <= size - at; }
  std::string CString(size_t at, size_t limit) const {
    std::string s;
    while (at < limit && at < size && data[at]) s += char(data[at++]);
    return s;
  }
};

// A local path from an item list: the drive item and the file-system items after it.
std::string PathFromItems(const Reader& r, size_t at, size_t end) {
  // An item whose size runs past the list gives an empty path, not a shortened one, which would
  // name a different target.
  std::string path;
  while (r.Has(at, 2) && at + 2 <= end) {
    const uint16_t n = Le16(r.data + at);
    if (n == 0) break;
    if (n < 3 || !r.Has(at, n) || at + n > end) return "";
    const uint8_t type = r.data[at + 2];
    // The bits under 0x70 give the kind of item: 0x2F becomes 0x20, a drive, and 0x31 or 0x32
    // becomes 0x30, a folder or file. The root item 0x1F becomes 0x10 and is stepped over.
    if ((type & 0x70) == 0x20 && path.empty()) {
      path = r.CString(at + 3, at + n);
      while (!path.empty() && path.back() == '\\') path.pop_back();
    } else if ((type & 0x70) == 0x30 && !path.empty() && n > 14) {
      std::string name;
      // Names start at byte 14, after the size, type, file size, date, time and attributes. Bit
      // 0x04 marks a name held in 16-bit characters.
      if (type & 0x04) {
        std::u16string u;
        for (size_t p = at + 14; p + 1 < at + n; p += 2) {
          char16_t c = char16_t(Le16(r.data + p));
          if (!c) break;
          u += c;
        }
        name = fatfs::FromUnicode(u);
      } else {
        name = r.CString(at + 14, at + n);
      }
      path += "\\" + name;
    }
    at += n;
  }
  // The drive's backslash was taken off so that names join with just one; a bare "C:" needs it
  // back to mean the root.
  if (path.size() == 2) path += "\\";
  return path;
}

}  // namespace

std::string MakeShellLink(const ShellLink& link) {
  // The item list prefers short names; without a short target the long path stands in for it.
  std::string ids = ItemList(link.short_target.empty() ? link.target : link.short_target, link);
  uint32_t flags = kHasLinkInfo;
  if (!ids.empty()) flags |= kHasIdList;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.working_dir.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.icon_location.empty()) flags |= kHasIconLocation;

  std::string out;
  Put32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), 16);
  Put32(out, flags);
  Put32(out, link.target_attributes);
  Put64(out, link.target_time);
  Put64(out, link.target_time);
  // The one known time fills the creation, access and write fields; ParseShellLink reads back the
  // third.
  Put64(out, link.target_time);
  Put32(out, link.target_size);
  Put32(out, static_cast<uint32_t>(link.icon_index));
  Put32(out, link.show_command);
  Put16(out, 0);  // hot key
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);

  if (!ids.empty()) {
    Put16(out, static_cast<uint16_t>(ids.size()));
    out += ids;
  }

  // Link information: the volume and the local path.
  std::string volume;
  Put32(volume, 0);  // size, below
  Put32(volume, 3);  // fixed drive
  Put32(volume, link.volume_serial);
  Put32(volume, 0x10);
  volume += link.volume_label;
  volume += '\0';
  // The size goes in last because it depends on the label's length: 16 fixed bytes, the label and
  // its NUL.
  PutLe32(reinterpret_cast<uint8_t*>(volume.data()), static_cast<uint32_t>(volume.size()));
  const uint32_t header = 0x1C;
  const uint32_t base_at = header + static_cast<uint32_t>(volume.size());
  // Offsets count from the start of the link information. With the label "DISK" the volume takes
  // 21 bytes, so the path is at 28 + 21 = 49; "C:\A.TXT" and its NUL put the suffix at 58, and the
  // whole is 59 bytes.
  const uint32_t suffix_at = base_at + static_cast<uint32_t>(link.target.size()) + 1;
  std::string info;
  Put32(info, suffix_at + 1);
  Put32(info, header);
  Put32(info, 1);  // volume and local base path
  Put32(info, header);
  Put32(info, base_at);
  Put32(info, 0);
  Put32(info, suffix_at);
  info += volume;
  info += link.target;
  info += '\0';
  info += '\0';  // empty common path suffix
  out += info;

  if (flags & kHasName) out += CountedString(link.description);
  if (flags & kHasWorkingDir) out += CountedString(link.working_dir);
  if (flags & kHasArguments) out += CountedString(link.arguments);
  if (flags & kHasIconLocation) out += CountedString(link.icon_location);
  Put32(out, 0);  // no extra data
  return out;
}

// The result is built in a local link and moved to out at the end, so a failed parse leaves out
// untouched.
bool ParseShellLink(const std::string& bytes, ShellLink* out, std::string* error) {
  const Reader r{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  auto fail = [&](const char* why) {
    *error = why;
    return false;
  };
  // The length test must come first, since the other two read the header's bytes.
  if (!r.Has(0, kHeaderSize) || Le32(r.data) != kHeaderSize ||
      std::memcmp(r.data + 4, kLinkClsid, 16) != 0)
    return fail("not a shell link");
  ShellLink link;
  const uint32_t flags = Le32(r.data + 20);
  link.target_attributes = Le32(r.data + 24);
  // Creation, access and write times sit at 28, 36 and 44; size 52, icon 56, show 60.
  link.target_time = uint64_t(Le32(r.data + 44)) | (uint64_t(Le32(r.data + 48)) << 32);
  link.target_size = Le32(r.data + 52);
  link.icon_index = static_cast<int32_t>(Le32(r.data + 56));
  link.show_command = Le32(r.data + 60);
  size_t at = kHeaderSize;
  std::string from_items;
  if (flags & kHasIdList) {
    if (!r.Has(at, 2)) return fail("the item list is cut short");
    const uint16_t n = Le16(r.data + at);
    if (!r.Has(at + 2, n)) return fail("the item list is cut short");
    from_items = PathFromItems(r, at + 2, at + 2 + n);
    // The offset moves by the stored length even if the walk through the items ended early, so the
    // next part is still found.
    at += 2 + size_t(n);
  }
  if (flags & kHasLinkInfo) {
    if (!r.Has(at, 0x1C)) return fail("the link information is cut short");
    const uint32_t size = Le32(r.data + at);
    const uint32_t header = Le32(r.data + at + 4);
    if (size < 0x1C || header < 0x1C || header > size || !r.Has(at, size))
      return fail("the link information is damaged");
    const uint32_t info_flags = Le32(r.data + at + 8);
    const uint32_t volume_at = Le32(r.data + at + 12);
    const uint32_t base_at = Le32(r.data + at + 16);
    const uint32_t suffix_at = Le32(r.data + at + 24);
    // Strings below are read no further than this end, and the next part starts here whatever the
    // block holds.
    const size_t end = at + size;
    if (info_flags & 1) {
      if (base_at >= size || suffix_at >= size) return fail("the link information is damaged");
      std::string base = r.CString(at + base_at, end);
      const std::string suffix = r.CString(at + suffix_at, end);
      if (!suffix.empty() && !base.empty() && base.back() != '\\') base += '\\';
      link.target = base + suffix;
      // Offsets are checked in 64 bits: a value near 4 GB must not wrap past the test.
      if (uint64_t(volume_at) + 16 <= size) {
        link.volume_serial = Le32(r.data + at + volume_at + 8);
        const uint32_t label_at = Le32(r.data + at + volume_at + 12);
        // A label offset of 0x14 is the format's sign that the label is stored in Unicode
        // elsewhere; the label then stays empty.
        if (label_at != 0x14 && uint64_t(volume_at) + label_at < size)
          link.volume_label = r.CString(at + size_t(volume_at) + label_at, end);
      }
    }
    at = end;
  }
  // The item list serves when the link information is absent or holds no local path.
  if (link.target.empty()) link.target = from_items;
  if (link.target.empty()) return fail("the shortcut has no local target");
  const bool unicode = flags & kIsUnicode;
  auto read_string = [&](std::string* s) {
    if (!r.Has(at, 2)) return false;
    const size_t count = Le16(r.data + at);
    at += 2;
    // The stored count is in characters: 5 means 10 bytes in a Unicode link and 5 otherwise.
    const size_t len = unicode ? count * 2 : count;
    if (!r.Has(at, len)) return false;
    if (unicode) {
      std::u16string u;
      for (size_t i = 0; i < count; ++i) u += char16_t(Le16(r.data + at + 2 * i));
      *s = fatfs::FromUnicode(u);
    } else {
      s->assign(reinterpret_cast<const char*>(r.data + at), len);
    }
    at += len;
    return true;
  };
  // The relative path is read only to move past it; skipping that would make the working directory
  // start at the wrong bytes.
  std::string relative;
  if ((flags & kHasName) && !read_string(&link.description)) return fail("a string is cut short");
  if ((flags & kHasRelativePath) && !read_string(&relative)) return fail("a string is cut short");
  if ((flags & kHasWorkingDir) && !read_string(&link.working_dir))
    return fail("a string is cut short");
  if ((flags & kHasArguments) && !read_string(&link.arguments))
    return fail("a string is cut short");
  if ((flags & kHasIconLocation) && !read_string(&link.icon_location))
    return fail("a string is cut short");
  *out = std::move(link);
  return true;
}

// The three outputs are set only on success, and the parser's message is dropped.
bool GetShortcut(FileSystem& files, const std::string& lnk_path, std::string* target,
                 std::string* arguments, std::string* working_dir) {
  std::string bytes, error;
  ShellLink link;
  if (!files.ReadWholeFile(lnk_path, &bytes) || !ParseShellLink(bytes, &link, &error))
    return false;
  *target = link.target;
  *arguments = link.arguments;
  *working_dir = link.working_dir;
  return true;
}

// Whatever cannot be looked up keeps the value it had. The volume is asked first, so its serial
// and label are filled in even when the target itself is not found.
void DescribeTarget(FileSystem& files, ShellLink* link) {
  if (link->target.size() < 3 || link->target[1] != ':') return;
  const std::string root = link->target.substr(0, 3);
  std::string label, fs_name;
  uint32_t serial = 0;
  if (files.GetVolumeInformation(root, &label, &serial, &fs_name)) {
    link->volume_serial = serial;
    link->volume_label = label;
  }
  FindData found;
  Handle h = files.FindFirstFile(link->target, &found);
  if (h == kInvalidHandleValue) return;
  files.FindClose(h);
  link->target_attributes = found.attributes;
  link->target_size = found.size;
  link->target_time = found.last_write_time;
  std::string short_path;
  if (files.GetShortPathName(link->target, &short_path)) link->short_target = short_path;
}

// The link is taken by value, so the details filled in here do not reach the caller's copy. A
// target that is not found does not stop the shortcut from being written.
bool WriteShortcut(FileSystem& files, const std::string& lnk_path, ShellLink link) {
  DescribeTarget(files, &link);
  return files.WriteWholeFile(lnk_path, MakeShellLink(link));
}

}  // namespace sorbek::platform
