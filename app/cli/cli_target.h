#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "engine/disk/volume.h"
#include "platform/machine.h"

namespace sorbek::cli {

// What a TARGET names: a drive of a machine folder ("C:" with --machine DIR), or an image
// path or block device (drive C: of a machine made for it).
struct Target {
  std::unique_ptr<platform::Machine> machine;
  char letter = 'C';
  bool from_machine_folder = false;
  // Set before resolving: the command only reads, so the drives open read-only.
  bool read_only = false;
  // Set before resolving: a dry run, whose writes are kept off the drives.
  bool dry_run = false;
  // What was unusual about the boot sector of a volume taken all the same; or empty.
  std::string boot_oddity;
};

// "C:" or "C:\".
bool IsDriveLetter(const std::string& target);

// Resolves TARGET and checks that it holds a FAT volume Sorbek can work on. On failure
// `error` is one clear line and `exit_code` says why.
bool ResolveTarget(const std::string& target, const Args& args, Target* out, std::string* error,
                   int* exit_code);

// ResolveTarget for a command: on failure the message is printed and false returned.
bool ResolveTargetOrSay(const std::string& target, const Args& args, Target* out, int* exit_code);

// The sector buffer a machine's memory allows.
size_t SectorBufferFor(const platform::Machine& machine);
// Makes the target's drive the current one of `volume`, with the transfer form the machine's
// version calls for. False, with the message printed, when the drive holds no FAT volume.
bool SelectTargetDrive(engine::Volume& volume, const Target& target);

// The target's drive as the read-only commands look at it: the drive selected, its
// geometry read and its FAT loaded, the drive released again.
class TargetVolume {
 public:
  explicit TargetVolume(const Target& target);
  TargetVolume(const TargetVolume&) = delete;
  TargetVolume& operator=(const TargetVolume&) = delete;
  // `free_runs` also builds the free-run list. On failure the reason is printed and false
  // answered.
  bool Load(bool free_runs = false);

  engine::ErrorState err;
  engine::PlainDiskHost host;
  engine::DiskAccess disk;
  engine::Volume volume;

 private:
  const Target& target_;
};

}  // namespace sorbek::cli
