/*
 * Asks libblkid for the partitions of a disk or image and turns its entries into Partition
 * records. The list is emptied first and filled only once the table type has been reported as
 * "gpt". The caller's sector count serves to spot entries that run past the end.
 */
#include "platform/gpt.h"

#include <blkid.h>

#include <memory>

namespace sorbek::platform {

bool ReadGptPartitions(const std::string& host_path, uint64_t disk_sectors,
                       std::vector<Partition>* out, std::string* error) {
  out->clear();
  std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
      blkid_new_probe_from_filename(host_path.c_str()), &blkid_free_probe);
  if (!probe) {
    *error = "cannot read the partition table";
    return false;
  }
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  // The list, its table and its entries belong to the probe, so they are good only while `probe`
  // lives.
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  blkid_parttable table = list ? blkid_partlist_get_table(list) : nullptr;
  const char* kind = table ? blkid_parttable_get_type(table) : nullptr;
  if (!kind || std::string(kind) != "gpt") {
    *error = "the disk's GPT partition table cannot be read (damaged headers or checksums)";
    return false;
  }
  const int n = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < n; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part) continue;
    Partition p;
    p.number = blkid_partition_get_partno(part);
    const char* type = blkid_partition_get_type_string(part);
    p.type_guid = type ? type : "";
    const blkid_loff_t start = blkid_partition_get_start(part);
    const blkid_loff_t size = blkid_partition_get_size(part);
    if (start < 0 || size <= 0) continue;
    p.first_sector = static_cast<uint64_t>(start);
    p.sector_count = static_cast<uint64_t>(size);
    // The entry stays listed with a zero count: on 1000 sectors, start 900 and size 200 reach
    // 1100, hence 0.
    if (p.first_sector + p.sector_count > disk_sectors) p.sector_count = 0;  // truncated disk
    out->push_back(p);
  }
  return true;
}

}  // namespace sorbek::platform
