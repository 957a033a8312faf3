/*
 * Turns the target text of a command line into a loaded machine and one chosen drive, and prints
 * the reason on stderr when that fails. A drive letter leads to a machine folder and anything else
 * to a machine made around an image; both paths then go through the same checks of the drive image
 * and its boot sector. The caller sets the target's read-only and dry-run flags first, because
 * they are passed on to the machine before its image is asked for. The volume wrapper takes a
 * resolved target, selects its drive, loads geometry and FAT, and lets the drive go again.
 */
#include "app/cli/cli_target.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "platform/default_machine/default_machine.h"
#include "platform/image_users.h"
#include "platform/running_state.h"

namespace sorbek::cli {

// On success exit_code still holds kExitFailed, since ResolveTarget sets that first and does not
// change it to a success value. A caller has to set its own code once the target is resolved.
bool ResolveTargetOrSay(const std::string& target, const Args& args, Target* out, int* exit_code) {
  std::string error;
  const bool resolved = ResolveTarget(target, args, out, &error, exit_code);
  // What was odd about the disk also explains a refusal that follows from it.
  const platform::MachineDrive* drive = out->machine ? out->machine->Drive(out->letter) : nullptr;
  // The drive is null when resolving ended before a machine was loaded or when the machine lacks
  // the letter; then there is nothing to warn about.
  if (drive)
    for (const std::string& warning : drive->warnings)
      std::cerr << "sorbek-cli: warning: " << drive->host_path << ": " << warning << "\n";
  if (resolved) {
    if (!out->boot_oddity.empty())
      std::cerr << "sorbek-cli: warning: " << out->machine->Drive(out->letter)->host_path << ": "
                << out->boot_oddity << "\n";
    return true;
  }
  std::cerr << "sorbek-cli: " << error << "\n";
  return false;
}

size_t SectorBufferFor(const platform::Machine& machine) {
  return platform::SectorBufferSize(machine.TotalPhysicalBytes());
}

bool SelectTargetDrive(engine::Volume& volume, const Target& target) {
  // The build number decides the transfer form: 999 gives false, 1000 gives true. It is set before
  // the drive is described.
  volume.Disk().options.extended_io = target.machine->Version().build >= 1000;
  const int index = engine::DriveIndexOf(target.letter);
  if (volume.DescribeDrive(index, true).empty()) {
    std::cerr << "sorbek-cli: drive " << target.letter << ": holds no FAT volume\n";
    return false;
  }
  volume.SetCurrentDrive(index);
  return true;
}

// The initialisers lean on declaration order: err and host exist before disk, and disk before
// volume. The target is held by reference, so it must outlive this object.
TargetVolume::TargetVolume(const Target& target)
    : disk(err, host, SectorBufferFor(*target.machine)),
      volume(disk, *target.machine),
      target_(target) {}

bool TargetVolume::Load(bool free_runs) {
  if (!SelectTargetDrive(volume, target_)) return false;
  bool ok = disk.OpenVolume(false) && volume.ReadVolumeGeometry(true);
  if (ok) {
    volume.SizeFatTable();
    ok = volume.LoadFat();
  }
  if (ok && free_runs) volume.BuildFreeRunList();
  // Reached after success and failure alike, so the drive is not held once Load returns.
  disk.ReleaseVolume();
  if (ok && !err.abort) return true;
  // A busy drive outranks the stored message, and the fixed text covers a failure that left
  // neither.
  const std::string why = err.drive_busy         ? "the drive is busy: another program has locked it"
                          : !err.message.empty() ? err.message
                                                 : "Error reading drive";
  std::cerr << "sorbek-cli: " << target_.letter << ": " << why << "\n";
  return false;
}

bool IsDriveLetter(const std::string& t) {
  return (t.size() == 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':') ||
         (t.size() == 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' &&
          t[2] == '\\');
}

// Conflicts between options are settled before a machine is loaded, so a mistyped command does not
// create the default machine.
bool ResolveTarget(const std::string& target, const Args& args, Target* out, std::string* error,
                   int* exit_code) {
  *exit_code = kExitFailed;
  int partition = 0;
  if (args.Has("partition")) {
    try {
      partition = std::stoi(args.Get("partition"));
    } catch (...) {
      // Text that is no number and a number too large for int both throw; -1 sends them into the
      // same refusal as 0.
      partition = -1;
    }
    if (partition < 1) {
      *error = "--partition needs a partition number (1 or more)";
      *exit_code = kExitUsage;
      return false;
    }
  }
  // -1 stands for no offset given, and is handed to the drive as such.
  int64_t offset = -1;
  if (args.Has("offset")) {
    offset = std::strtoll(args.Get("offset").c_str(), nullptr, 10);
    const char* clash = args.Has("partition")   ? "--offset and --partition exclude each other"
                        : IsDriveLetter(target) ? "--offset works on an image or device path, "
                                                  "not on a drive letter"
                                                : nullptr;
    if (clash) {
      *error = clash;
      *exit_code = kExitUsage;
      return false;
    }
  }
  if (args.Has("codepage") && IsDriveLetter(target)) {
    *error = "--codepage is for an image or device given on its own; a machine's drives use "
             "the codepage= of its machine.ini";
    *exit_code = kExitUsage;
    return false;
  }
  if (IsDriveLetter(target)) {
    // Without --machine a drive letter names a drive of the default machine, made on
    // first use.
    std::string folder = args.Get("machine");
    if (!args.Has("machine")) {
      folder = platform::EnsureDefaultMachine(error);
      if (folder.empty()) {
        *error = "drive " + target.substr(0, 2) + ": no default machine (" + *error +
                 "); name one with --machine DIR";
        return false;
      }
    }
    out->machine = platform::Machine::Load(folder, error);
    if (!out->machine) return false;
    out->machine->SetReadOnly(out->read_only);
    if (out->dry_run) out->machine->SetDryRun();
    // Later path checks compare an upper-cased letter with this one, so "c:" has to become 'C'
    // here.
    out->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
    out->from_machine_folder = true;
    if (!out->machine->Drive(out->letter)) {
      *error = std::string("the machine has no drive ") + out->letter + ":";
      return false;
    }
    // A writer spares the files the machine holds open; it cannot know them when the
    // running state cannot be read.
    platform::RunningState state;
    // Just the success of the load matters; the state itself is dropped on leaving this branch.
    if (!out->read_only && !platform::RunningState::Load(folder, &state, error)) return false;
  } else {
    out->machine = platform::Machine::ForImage(target, partition, error);
    if (!out->machine) return false;
    out->machine->Drives()[0].forced_offset = offset;
    if (args.Has("codepage") &&
        !out->machine->SetOemCodePage(std::atoi(args.Get("codepage").c_str()), error)) {
      *error = "--codepage " + args.Get("codepage") + ": " + *error;
      *exit_code = kExitUsage;
      return false;
    }
    out->machine->SetReadOnly(out->read_only);
    if (out->dry_run) out->machine->SetDryRun();
    out->letter = 'C';
  }
  bool busy = false;
  if (!out->machine->DriveImage(out->letter, error, &busy)) return false;
  if (out->machine->ReadOnly()) {
    const std::string in_use = platform::ImageInUse(out->machine->Drive(out->letter)->host_path);
    if (!in_use.empty())
      std::cerr << "sorbek-cli: warning: " << in_use << "; what is read may be stale\n";
  }
  platform::BootSector boot;
  if (!out->machine->ReadBootSector(out->letter, &boot, error)) {
    *error = out->machine->Drive(out->letter)->host_path + ": " + *error;
    return false;
  }
  // Stored before the FAT count is checked, so it is set even when the volume is then refused.
  out->boot_oddity = boot.oddity;
  if (boot.fat_count != 2) {
    *error = out->machine->Drive(out->letter)->host_path + ": the volume has " +
             std::to_string(boot.fat_count) + " FAT" + (boot.fat_count == 1 ? "" : "s") +
             "; Sorbek works only on volumes with two";
    return false;
  }
  return true;
}

}  // namespace sorbek::cli
