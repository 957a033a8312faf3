/*
 * Edits the 32-byte slots of a FAT folder: finding a name, filling the fields of a short entry,
 * and adding or deleting a name with its long entries. The caller prepares a short entry with
 * MakeShortEntry; AddEntry then chooses a unique short name, finds a run of free slots and writes
 * the long entries followed by the short one. Edits go to the folder's bytes in Dir first and are
 * written out through Mount::WriteSlots. Clusters are not freed here, so callers deal with the
 * chain after RemoveEntry.
 */
#include "platform/fatfs/dir_ops.h"

#include <cstring>
#include <unordered_set>

#include "platform/fatfs/fat_time.h"
#include "platform/fatfs/names.h"
#include "platform/fatfs/win32.h"
#include "platform/le.h"

namespace sorbek::platform::fatfs {

const DirEntry* FindEntry(const Dir& d, const std::string& name) {
  for (const auto& e : d.entries) {
    if (e.IsLabel() || e.IsDot()) continue;
    if (EqualNoCase(e.short_name, name) || (!e.long_name.empty() && EqualNoCase(e.long_name, name)))
      return &e;
  }
  return nullptr;
}

void PutEntryCluster(uint8_t* raw, uint32_t cluster) {
  PutLe16(raw + 20, static_cast<uint16_t>(cluster >> 16));
  PutLe16(raw + 26, static_cast<uint16_t>(cluster));
}

// A null time leaves its field as it was, so a write can be stamped without touching the creation
// time. The access field has a date and no time of day.
void PutEntryTimes(uint8_t* raw, const FileTime* creation, const FileTime* last_access,
                   const FileTime* last_write) {
  uint16_t date, time;
  uint8_t centis;
  if (creation) {
    ToFatTime(*creation, &date, &time, &centis);
    raw[13] = centis;
    PutLe16(raw + 14, time);
    PutLe16(raw + 16, date);
  }
  if (last_access) {
    ToFatTime(*last_access, &date, nullptr, nullptr);
    PutLe16(raw + 18, date);
  }
  if (last_write) {
    ToFatTime(*last_write, &date, &time, nullptr);
    PutLe16(raw + 22, time);
    PutLe16(raw + 24, date);
  }
}

FileTime EntryCreation(const uint8_t* raw) {
  return FromFatTime(Le16(raw + 16), Le16(raw + 14), raw[13]);
}
FileTime EntryLastAccess(const uint8_t* raw) { return FromFatTime(Le16(raw + 18), 0); }
FileTime EntryLastWrite(const uint8_t* raw) { return FromFatTime(Le16(raw + 24), Le16(raw + 22)); }

void MakeShortEntry(uint8_t raw[kSlotBytes], uint8_t attributes, uint32_t cluster, uint32_t size,
                    FileTime now) {
  std::memset(raw, 0, kSlotBytes);
  std::memset(raw, ' ', 11);
  raw[11] = attributes;
  PutEntryCluster(raw, cluster);
  PutLe32(raw + 28, size);
  PutEntryTimes(raw, &now, &now, &now);
}

namespace {

std::string Key11(const uint8_t* raw) {
  return std::string(reinterpret_cast<const char*>(raw), 11);
}

void FillLongEntry(uint8_t* e, int ord, bool last, uint8_t sum, const std::u16string& name) {
  static const int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::memset(e, 0, kSlotBytes);
  e[0] = static_cast<uint8_t>(ord | (last ? 0x40 : 0));
  e[11] = 0x0F;
  e[13] = sum;
  for (int k = 0; k < 13; ++k) {
    // A 15-character name needs two entries: entry 2 takes characters 13 and 14, then one 0x0000
    // terminator, then 0xFFFF in the ten places left. A name of exactly 13 characters fills its
    // entry and has no terminator.
    size_t i = size_t(ord - 1) * 13 + k;
    uint16_t c = i < name.size() ? name[i] : i == name.size() ? 0x0000 : 0xFFFF;
    PutLe16(e + kPos[k], c);
  }
}

}  // namespace

bool AddEntry(Mount& m, Dir& d, const std::string& name, const uint8_t proto[kSlotBytes],
              uint32_t* slot, uint32_t* error) {
  uint8_t sname[11];
  bool need_long = false;
  if (!ShortFormOf(name, sname)) {
    need_long = true;
    std::unordered_set<std::string> taken;
    for (const auto& e : d.entries) {
      taken.insert(Key11(e.raw));
      // A long name that would itself fit 8.3 blocks that short form too, so a new short name
      // cannot equal an existing entry's long name.
      if (!e.long_name.empty() && e.long_name.size() <= 12) {
        uint8_t f[11];
        if (ShortFormOf(UpperAnsi(e.long_name), f)) taken.insert(Key11(f));
      }
    }
    uint8_t basis[11];
    bool lossy = false;
    ShortNameBasis(name, basis, &lossy);
    // The basis serves without a numeric tail only if nothing was lost in making it and no entry
    // holds it; otherwise tails are tried from 1 up.
    if (!lossy && !taken.count(Key11(basis))) {
      std::memcpy(sname, basis, 11);
    } else {
      uint32_t n = 1;
      for (; n < 1000000; ++n) {
        ApplyNumericTail(basis, n, sname);
        if (!taken.count(Key11(sname))) break;
      }
      if (n == 1000000) {
        *error = win32::kErrorCannotMake;
        return false;
      }
    }
  }
  const std::u16string wide = ToUnicode(name);
  const uint32_t longs = need_long ? static_cast<uint32_t>((wide.size() + 12) / 13) : 0;
  const uint32_t needed = longs + 1;

  uint32_t start = 0, end_mark = 0;
  for (;;) {
    // Slots from the first 0x00 mark on count as free, like those marked 0xE5. If no run is long
    // enough the folder grows and the search starts again, since new slots may extend a free run
    // at the end.
    end_mark = d.Slots();
    for (uint32_t i = 0; i < d.Slots(); ++i)
      if (d.data[size_t(i) * kSlotBytes] == 0x00) {
        end_mark = i;
        break;
      }
    uint32_t run = 0;
    bool found = false;
    for (uint32_t i = 0; i < d.Slots(); ++i) {
      bool free = i >= end_mark || d.data[size_t(i) * kSlotBytes] == 0xE5;
      run = free ? run + 1 : 0;
      if (run == needed) {
        start = i + 1 - needed;
        found = true;
        break;
      }
    }
    if (found) break;
    if (!m.Grow(d, error)) return false;
  }

  uint8_t short_entry[kSlotBytes];
  std::memcpy(short_entry, proto, kSlotBytes);
  std::memcpy(short_entry, sname, 11);
  const uint8_t sum = ShortNameChecksum(sname);
  // Long entries lie in reverse order before the short one: with two of them, ordinal 2 with the
  // 0x40 flag comes first, then ordinal 1. The checksum ties them to the short name.
  for (uint32_t k = 0; k < longs; ++k)
    FillLongEntry(&d.data[size_t(start + k) * kSlotBytes], static_cast<int>(longs - k), k == 0, sum,
                  wide);
  std::memcpy(&d.data[size_t(start + longs) * kSlotBytes], short_entry, kSlotBytes);
  uint32_t count = needed;
  // Slots past the old end mark may hold stale bytes: the slot after ours must end the list.
  const uint32_t after = start + needed;
  if (after > end_mark && after < d.Slots() && d.data[size_t(after) * kSlotBytes] != 0x00) {
    std::memset(&d.data[size_t(after) * kSlotBytes], 0, kSlotBytes);
    ++count;
  }
  *slot = start + longs;
  if (!m.WriteSlots(d, start, count)) {
    *error = win32::kErrorWriteFault;
    return false;
  }
  return true;
}

bool RemoveEntry(Mount& m, Dir& d, const DirEntry& e) {
  const uint32_t first = e.first_slot, last = e.slot;
  for (uint32_t s = first; s <= last; ++s) d.data[size_t(s) * kSlotBytes] = 0xE5;
  return m.WriteSlots(d, first, last - first + 1);
}

}  // namespace sorbek::platform::fatfs
