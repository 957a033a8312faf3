/*
 * Makes a complete Windows 98 machine folder on the host and finds the default one. CreateMachine
 * checks the target, lets Build write settings, registry, running state and two disk images into a
 * hidden folder beside it, and renames that folder into place; with force, the old machine is
 * first moved to a second side folder and deleted last. EnsureDefaultMachine calls it when the
 * default folder has no machine.ini, the file whose presence marks a machine throughout.
 */
#include "platform/default_machine/default_machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/default_machine/default_running_state.h"
#include "platform/default_machine/sample_drives.h"
#include "platform/default_machine/windows98_registry.h"
#include "platform/fatfs/file_system.h"
#include "platform/fatfs/format.h"
#include "platform/machine.h"
#include "platform/registry/atomic_file.h"
#include "platform/registry/regedit_text.h"

namespace sorbek::platform {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDriveCBytes = 300ull << 20;
constexpr uint64_t kFloppyBytes = 1474560;

// The image names must match the files Build formats, and swap_size_mb the 8 MB WIN386.SWP that
// FillSampleDriveC writes.
const char* const kMachineIni =
    "; A Windows 98 machine for Sorbek.\n"
    "[machine]\n"
    "windows_version=4.10.2222\n"
    "memory_mb=64\n"
    "windows_dir=C:\\WINDOWS\n"
    "system_dir=C:\\WINDOWS\\SYSTEM\n"
    "temp_dir=C:\\WINDOWS\\TEMP\n"
    "program_dir=C:\\PROGRA~1\\SORBEK\\\n"
    "swap_file=C:\\WIN386.SWP\n"
    "swap_size_mb=8\n"
    "\n"
    "[drive A]\n"
    "image=a.img\n"
    "type=removable\n"
    "\n"
    "[drive C]\n"
    "image=c.img\n"
    "type=fixed\n";

// Build also passes the folder itself: fsync of a directory makes its new names durable, not just
// the contents of the files.
bool SyncFile(const fs::path& p, std::string* error) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) *error = p.string() + ": cannot be written to disk";
  return ok;
}

// Everything of a machine, in a folder nobody else looks at yet.
bool Build(const fs::path& dir, std::string* error) {
  if (!WriteFileAtomically((dir / "machine.ini").string(), kMachineIni, error)) return false;
  if (!WriteFileAtomically((dir / "registry.reg").string(), FormatRegedit4(Windows98Registry()),
                           error))
    return false;
  if (!DefaultRunningState().Save(dir.string(), error)) return false;
  FormatOptions c;
  c.fat_bits = 32;
  // With 512-byte sectors this makes 4 KB clusters, about 76,800 of them on 300 MB, above the
  // 65,525 a FAT32 volume needs.
  c.sectors_per_cluster = 8;
  c.label = "WIN98";
  c.serial = 0x2A1C0F3B;
  c.media = 0xF8;
  std::string why;
  if (!FormatImageFile((dir / "c.img").string(), kDriveCBytes, c, &why)) {
    *error = "cannot make drive C: " + why;
    return false;
  }
  FormatOptions a;
  a.fat_bits = 12;
  a.label = "SORBEK";
  a.serial = 0x1999090A;
  a.media = 0xF0;
  if (!FormatImageFile((dir / "a.img").string(), kFloppyBytes, a, &why)) {
    *error = "cannot make drive A: " + why;
    return false;
  }
  {
    // The block ends the FileSystem and then the Machine before the images are synced, so anything
    // they write on the way out is covered by the fsync.
    auto machine = Machine::Load(dir.string(), &why);
    if (!machine) {
      *error = why;
      return false;
    }
    FileSystem files(*machine);
    if (!FillSampleDriveC(files, &why) || !FillSampleDriveA(files, &why)) {
      *error = "cannot fill the drives: " + why;
      return false;
    }
  }
  return SyncFile(dir / "c.img", error) && SyncFile(dir / "a.img", error) && SyncFile(dir, error);
}

// A fresh, unused name beside `target` (".name.<tag>-XXXXXX"), made as an empty folder.
bool MakeSideFolder(const fs::path& target, const char* tag, fs::path* out, std::string* error) {
  std::string templ =
      (target.parent_path() / ("." + target.filename().string() + "." + tag + "-XXXXXX")).string();
  // A folder beside the target is normally on the same file system, which a rename needs. mkdtemp
  // fills in the X's in place and creates the folder, so no other process gets the same name.
  if (!::mkdtemp(templ.data())) {
    *error = target.parent_path().string() + ": cannot make a folder there";
    return false;
  }
  *out = templ;
  return true;
}

}  // namespace

std::string DefaultMachineFolder() {
  const char* xdg = ::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as its specification asks, and HOME is tried next; the
  // password database comes last.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/sorbek/default";
  std::string home;
  if (const char* h = ::getenv("HOME"); h && h[0] == '/') home = h;
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
      home = pw->pw_dir;
  }
  if (home.empty()) return "";
  return home + "/.local/share/sorbek/default";
}

std::string EnsureDefaultMachine(std::string* error) {
  const std::string folder = DefaultMachineFolder();
  if (folder.empty()) {
    *error =
        "no folder for the default machine: set HOME or XDG_DATA_HOME, or name a machine "
        "with --machine";
    return "";
  }
  std::error_code ec;
  if (fs::exists(fs::path(folder) / "machine.ini", ec)) return folder;
  // When another process wins the race, a folder comes back although error may hold text, so only
  // an empty result means failure.
  if (CreateMachine(folder, false, error)) return folder;
  // Another process may have made it meanwhile.
  if (fs::exists(fs::path(folder) / "machine.ini", ec)) return folder;
  return "";
}

bool CreateMachine(const std::string& folder, bool force, std::string* error) {
  std::error_code ec;
  const fs::path target = fs::absolute(folder, ec).lexically_normal();
  // The root, or a path with a trailing slash, has no last component to name the side folders
  // after, and is refused.
  if (ec || target.filename().empty()) {
    *error = folder + ": not a usable folder name";
    return false;
  }
  const bool existing = fs::exists(target / "machine.ini", ec);
  if (existing && !force) {
    *error = target.string() + ": a machine exists there already (--force replaces it)";
    return false;
  }
  // An empty folder is acceptable, as a POSIX rename can replace one; a filled one would make the
  // final rename fail.
  if (!existing && fs::exists(target, ec) &&
      (!fs::is_directory(target, ec) || !fs::is_empty(target, ec))) {
    *error = target.string() + ": exists and is not an empty folder; choose another one";
    return false;
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    *error = target.parent_path().string() + ": cannot be made: " + ec.message();
    return false;
  }
  fs::path fresh;
  if (!MakeSideFolder(target, "new", &fresh, error)) return false;
  if (!Build(fresh, error)) {
    fs::remove_all(fresh, ec);
    return false;
  }
  fs::path old;
  if (existing) {
    if (!MakeSideFolder(target, "old", &old, error)) {
      fs::remove_all(fresh, ec);
      return false;
    }
    fs::remove(old, ec);
    fs::rename(target, old, ec);
    if (ec) {
      *error = target.string() + ": the old machine cannot be moved aside: " + ec.message();
      fs::remove_all(fresh, ec);
      return false;
    }
  }
  fs::rename(fresh, target, ec);
  if (ec) {
    *error = target.string() + ": cannot be put in place: " + ec.message();
    std::error_code ignored;
    // If moving back fails too, the old machine stays in its side folder, as only fresh is deleted
    // here.
    if (existing) fs::rename(old, target, ignored);
    fs::remove_all(fresh, ignored);
    return false;
  }
  // Deleted only now that the new machine is in place; leftovers here do not count as a failure.
  if (existing) fs::remove_all(old, ec);
  return true;
}

}  // namespace sorbek::platform
