#include "platform/fat_probe.h"

#include <blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace sorbek::platform {

bool HoldsFatVolume(const std::string& host_path, uint64_t offset, uint64_t size) {
  if (size == 0) return false;
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(blkid_new_probe(),
                                                                          &blkid_free_probe);
  bool fat = false;
  if (probe && blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                                      static_cast<blkid_loff_t>(size)) == 0) {
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
    // Only the FAT prober: a stale signature of another file system left in the same
    // sectors must not hide a FAT volume.
    char vfat[] = "vfat";
    char* only[] = {vfat, nullptr};
    blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, only);
    fat = blkid_do_safeprobe(probe.get()) == 0;
  }
  probe.reset();
  close(fd);
  return fat;
}

}  // namespace sorbek::platform
