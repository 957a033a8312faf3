#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sorbek::engine {

// Names of the swapfile setup's work files in the root of the drive.
inline constexpr const char* kSwapFileName = "WIN386.SWP";  // the swap file Windows uses
inline constexpr const char* kNewSwapName = "WIN386.NEW";   // reserves the new area
inline constexpr const char* kTempSwapName = "WIN386.TMP";  // temporary swap file
inline constexpr const char* kOldSwapName = "WIN386.NUL";   // the old swap file, to delete
inline constexpr const char* kSwapRenameTemp = "SORB.TMP";  // swapping a file with its placeholder
inline constexpr const char* kPlaceholderPool = "SORB_REN.TMP";  // folder of placeholder files
inline constexpr const char* kAutoexecAdd = "AUTOEXEC.ADD";      // lines for the next boot

// At most this many locked files are relocated by one stage; the next one sets the
// too-many flag (the stage is repeated for the rest).
inline constexpr int32_t kMaxLockedInArea = 126;
// The temporary swap file during the stages.
inline constexpr uint32_t kTempSwapMB = 24;

// Clusters of `mb` megabytes (toward zero); 0 for a cluster size of 0.
uint32_t ClustersOfMB(uint64_t mb, uint32_t bytes_per_cluster);
// The area end of a setup: clusters(minimum MB, + 2 MB on the boot drive) + 2.
uint32_t SwapAreaEnd(uint32_t minimum_mb, bool boot_drive, uint32_t bytes_per_cluster);

// The parameters of one swapfile setup: chosen on the Swap page, kept by the main window for
// the whole setup and carried from stage to stage on the command line (drive, minimum,
// maximum, cluster size); the rest is worked out again by each stage.
//
// The *area* is clusters 2 up to (not including) `boundary`. The boundary is the area end
// plus the root folder's clusters inside it (FAT32); while the locked files are relocated it
// grows by their lengths and those of excluded files inside the area, and is then set back
// (ResetBoundary).
struct SwapParams {
  // --- chosen / carried on the command line -----------------------------------------------
  char drive = 0;                   // drive letter, 'C'
  uint32_t minimum_mb = 0;          // size of the new swap file
  uint32_t maximum_mb = 0;          // 0 = no maximum
  uint32_t bytes_per_cluster = 0;
  bool boot_drive = false;          // the drive Windows boots from: 2 MB more room
  std::string boot_dir;             // root of the boot drive, "C:\" (empty: the Windows drive's)

  // --- the area ---------------------------------------------------------------------------
  uint32_t area_end = 0;               // SwapAreaEnd(minimum_mb, boot_drive, bytes_per_cluster)
  uint32_t root_clusters_in_area = 0;  // FAT32: root-folder clusters below area_end
  uint32_t boundary = 0;               // first cluster after the area

  // --- found while the area is cleared (stage 1) ------------------------------------------
  uint32_t embedded_excluded_length = 0;  // clusters of excluded files inside the area
  std::string embedded_excluded_list;     // their paths, each followed by "\r"
  int32_t locked_in_area = 0;             // locked files given boot-time copy lines
  bool too_many_locked = false;           // more than kMaxLockedInArea: repeat stage 1
  std::vector<int32_t> placeholders;      // file-table indexes of the pool's files

  // --- the swap file in use (FindSwapFile) -------------------------------------------------
  std::string swap_path;  // short path, empty when there is none
  uint32_t swap_first_cluster = 0;
  uint32_t swap_size_mb = 0;
  int swap_drive_index = -1;

  // --- SYSTEM.INI [386Enh] as found when the Swap page opened --------------------------------
  uint32_t paging_min_mb = 0;
  uint32_t paging_max_mb = 0;
  std::string paging_file;
  std::string paging;  // the value of "Paging"

  // --- outcomes ---------------------------------------------------------------------------
  bool no_room = false;           // AllocateTempSwap found no room above the area
  bool restart_arranged = false;  // the stage handed over to a restart

  // "C:\"
  std::string Root() const { return std::string(1, drive) + ":\\"; }
  std::string PathOf(const char* name) const { return Root() + name; }
  std::string PoolFolder() const { return Root() + kPlaceholderPool; }
  // area_end and boundary from the chosen sizes (root clusters as counted).
  void ComputeArea();
  // The boundary as the relocation step leaves it: the minimum size without the boot
  // drive's margin, the root's clusters and the excluded files inside the area.
  void ResetBoundary() {
    boundary = ClustersOfMB(minimum_mb, bytes_per_cluster) + 2 + root_clusters_in_area +
               embedded_excluded_length;
  }
};

}  // namespace sorbek::engine
