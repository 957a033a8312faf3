#pragma once
#include <cstdint>
#include <string>

#include "platform/fatfs/file_system.h"
#include "platform/fatfs/volume.h"

namespace sorbek::platform::fatfs {

// A live file or folder entry (not a label, not "." or "..") by long or short name.
const DirEntry* FindEntry(const Dir& d, const std::string& name);

void PutEntryCluster(uint8_t* raw, uint32_t cluster);
void PutEntryTimes(uint8_t* raw, const FileTime* creation, const FileTime* last_access,
                   const FileTime* last_write);
FileTime EntryCreation(const uint8_t* raw);
FileTime EntryLastAccess(const uint8_t* raw);
FileTime EntryLastWrite(const uint8_t* raw);

// A short entry with the given fields (name left blank).
void MakeShortEntry(uint8_t raw[kSlotBytes], uint8_t attributes, uint32_t cluster, uint32_t size,
                    FileTime now);

// Writes the entries for `name`: long entries when the name is not a plain 8.3 name, and
// the short entry `proto` under a unique short name. Grows the folder when it is full.
// `slot` receives the short entry's slot.
bool AddEntry(Mount& m, Dir& d, const std::string& name, const uint8_t proto[kSlotBytes],
              uint32_t* slot, uint32_t* error);
// Marks the entry and its long entries deleted.
bool RemoveEntry(Mount& m, Dir& d, const DirEntry& e);

}  // namespace sorbek::platform::fatfs
