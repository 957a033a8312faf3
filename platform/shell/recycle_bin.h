#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/shell/info2.h"

namespace sorbek::platform {

// The Recycle Bin of the machine's drives, kept as Windows 98 and Me keep it: a hidden
// `RECYCLED` folder in each drive's root holding the recycled files, renamed
// `D<drive letter><number>.<extension>`, and their index `INFO2`.
//
// A damaged INFO2 is never rewritten: recycling onto that drive is refused with a message.
class RecycleBin {
 public:
  // `version` is the INFO2 version a new index gets (4: Windows 98, 5: Windows Me);
  // `now` gives the deletion time (UTC).
  RecycleBin(FileSystem& fs, uint32_t version, std::function<FileTime()> now);

  // Moves one file into its drive's bin and records it. The record is appended first,
  // then the file moved (its new name written before its old one goes); when the move
  // fails the record is taken back. False with a message when the file stays where it is.
  bool Recycle(const std::string& path, std::string* error);

  // The index of a drive's bin (empty when the drive has none).
  bool Read(char drive, Info2File* out, std::string* error);

  // Files a program of the machine holds open stay where they are (the running state).
  void SetInUseCheck(std::function<bool(const std::string&)> in_use) {
    in_use_ = std::move(in_use);
  }

  // The folder of a drive's bin, e.g. "C:\RECYCLED".
  static std::string Folder(char drive);

 private:
  bool EnsureFolder(char drive, std::string* error);
  bool AppendRecord(const std::string& index, const Info2File& old, bool exists, uint32_t version,
                    const Info2Record& r, uint64_t cluster, uint32_t* old_size,
                    std::string* error);
  void DropRecord(const std::string& index, uint32_t old_size);

  FileSystem& fs_;
  uint32_t version_;
  std::function<FileTime()> now_;
  std::function<bool(const std::string&)> in_use_;
};

// The INFO2 version of a machine's Windows: 5 on Windows Me (4.90), else 4.
uint32_t Info2VersionFor(unsigned major, unsigned minor);

// The shell's delete-to-Recycle-Bin operation over a list of names, each ended by a NUL
// and the list by one more. Every name is tried (no question is asked, so nothing is ever
// aborted); the report names what went and why the others stayed.
struct RecycleReport {
  std::vector<std::string> moved;
  std::vector<std::string> failed;  // "path: reason"
};
RecycleReport RecycleNameList(RecycleBin& bin, const std::string& names);

}  // namespace sorbek::platform
