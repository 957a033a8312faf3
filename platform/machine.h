#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot_sector.h"
#include "platform/device.h"
#include "platform/volume_image.h"

namespace sorbek::platform {

// Drive types as the kernel reports them.
enum DriveType : unsigned {
  kDriveUnknown = 0,
  kDriveNoRoot = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3
};

// One drive of the machine: a letter bound to a volume in an image file or a block device.
struct MachineDrive {
  char letter = 'C';
  std::string host_path;       // absolute
  int partition = 0;           // 0: a bare volume, or the first FAT partition of a partitioned disk
  int64_t forced_offset = -1;  // >= 0: the volume starts at this byte; no table is read
  bool removable = false;
  // Filled when the drive is resolved.
  bool resolved = false;
  uint64_t offset = 0;
  uint64_t length = 0;
  int resolved_partition = 0;  // the partition used (the first FAT one when 0 was asked)
  std::shared_ptr<VolumeImage> image;
  // What was odd about the disk or its partition table when the drive was resolved, for
  // the user to see; the drive is used all the same.
  std::vector<std::string> warnings;
};

struct VersionInfo {
  unsigned major = 4, minor = 10, build = 2222;
  std::string text = "4.10.2222";
};

// A machine: the drives Sorbek sees and the Windows installation it maintains. Loaded from
// a machine folder (machine.ini) or made on the fly around one image or device as drive C:.
//
// machine.ini:
//   [machine]  windows_version=4.10.2222  memory_mb=64  windows_dir=C:\WINDOWS
//              system_dir=...  temp_dir=...  program_dir=...  swap_file=C:\WIN386.SWP
//              swap_size_mb=32
//   [drive C]  image=c.img (relative to the folder, or absolute)  partition=0
//              type=fixed|removable
class Machine {
 public:
  Machine() { forwarder_.machine = this; }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  static std::unique_ptr<Machine> Load(const std::string& folder, std::string* error);
  static std::unique_ptr<Machine> ForImage(const std::string& path, int partition,
                                           std::string* error);

  const std::string& Folder() const { return folder_; }  // empty when made on the fly
  const VersionInfo& Version() const { return version_; }
  uint32_t MemoryMb() const { return memory_mb_; }
  const std::string& WindowsDir() const { return windows_dir_; }
  const std::string& SystemDir() const { return system_dir_; }
  const std::string& TempDir() const { return temp_dir_; }
  const std::string& ProgramDir() const { return program_dir_; }
  // The swap file machine.ini names and its size (empty when it names none).
  const std::string& SwapFile() const { return swap_file_; }
  uint32_t SwapSizeMb() const { return swap_size_mb_; }
  // The OEM code page of the machine's short names (machine.ini codepage=, 437 by default).
  // Loading a machine makes it the code page in use (platform/code_page.h).
  int OemCodePage() const { return oem_code_page_; }
  // For a machine made on the fly: false, with the reason, when the page is not usable.
  bool SetOemCodePage(int code_page, std::string* error);

  std::vector<MachineDrive>& Drives() { return drives_; }
  // Opens every drive read-only from now on: nothing can be written, and the images keep
  // their modification times. Set before the first drive is opened.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool ReadOnly() const { return read_only_; }
  // A dry run: every drive opens read-only and its writes are kept in a scratch copy
  // (VolumeImage::DivertWrites), so a run can do all it would do and change nothing.
  void SetDryRun() { read_only_ = dry_run_ = true; }
  bool DryRun() const { return dry_run_; }
  MachineDrive* Drive(char letter);

  // Finds the volume of a drive inside its image (partition table) and opens the image,
  // shared by every user of the drive. `busy` tells a device held by somebody else.
  std::shared_ptr<VolumeImage> DriveImage(char letter, std::string* error, bool* busy = nullptr);
  // The device the disk layer works through for a drive.
  std::unique_ptr<ImageDevice> MakeDevice(char letter, std::string* error);
  // The machine's file system answers the devices' first-cluster queries while it exists.
  void SetFirstClusterSource(FirstClusterSource* source) { first_cluster_source_ = source; }
  FirstClusterSource* GetFirstClusterSource() const { return first_cluster_source_; }

  // Kernel services, answered from the drive's boot sector and FAT.
  unsigned GetDriveType(const std::string& root);
  bool GetVolumeInformation(const std::string& root, std::string* label, uint32_t* serial,
                            std::string* fs_name);
  bool GetDiskFreeSpace(const std::string& root, uint32_t* sectors_per_cluster,
                        uint32_t* bytes_per_sector, uint32_t* free_clusters,
                        uint32_t* total_clusters);
  bool GetDiskFreeSpaceEx(const std::string& root, uint64_t* free_to_caller, uint64_t* total_bytes,
                          uint64_t* free_bytes);
  uint64_t TotalPhysicalBytes() const { return uint64_t(memory_mb_) << 20; }
  // Last error of the kernel services, as a Windows error number.
  uint32_t LastError() const { return last_error_; }

  // Reads and checks the boot sector of a drive (clear error text on failure).
  bool ReadBootSector(char letter, BootSector* out, std::string* error);
  // Counts the free entries of FAT 1.
  bool CountFreeClusters(char letter, const BootSector& b, uint32_t* free_clusters);

 private:
  bool Resolve(MachineDrive& d, std::string* error, bool* busy);
  bool ResolveAtOffset(MachineDrive& d, std::string* error, bool* busy);
  // The last step of both: a dry run's writes diverted, the drive's place noted.
  bool FinishResolve(MachineDrive& d, uint64_t offset, std::string* error);

  std::string folder_;
  VersionInfo version_;
  uint32_t memory_mb_ = 64;
  std::string windows_dir_ = "C:\\WINDOWS";
  std::string system_dir_ = "C:\\WINDOWS\\SYSTEM";
  std::string temp_dir_ = "C:\\WINDOWS\\TEMP";
  std::string program_dir_ = "C:\\PROGRA~1\\SORBEK\\";
  std::string swap_file_;
  uint32_t swap_size_mb_ = 0;
  int oem_code_page_ = 437;
  std::vector<MachineDrive> drives_;
  uint32_t last_error_ = 0;
  bool read_only_ = false;
  bool dry_run_ = false;
  FirstClusterSource* first_cluster_source_ = nullptr;
  // What the devices hold: it asks whichever file system is there at the time of the query,
  // so a device never keeps a file system that has gone.
  struct FirstClusterForwarder : FirstClusterSource {
    Machine* machine = nullptr;
    uint32_t FirstClusterOf(const std::u16string& path) override {
      FirstClusterSource* s = machine->first_cluster_source_;
      return s ? s->FirstClusterOf(path) : 0;
    }
  } forwarder_;
};

// Sector I/O buffer size for a machine's memory: 1 MB, or 512 KB below 24 MB.
size_t SectorBufferSize(uint64_t total_physical_bytes);

// Parses a version text "4.10.2222".
VersionInfo ParseVersion(const std::string& text);

}  // namespace sorbek::platform
