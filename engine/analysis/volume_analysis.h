#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis/analysis_host.h"
#include "engine/analysis/file_table.h"
#include "engine/disk/chains.h"
#include "engine/disk/map_cells.h"
#include "engine/disk/program_state.h"
#include "engine/disk/volume.h"

namespace sorbek::platform {
class FileSystem;
}

namespace sorbek::engine {

// Counts of the chart of the FAT, reset at the start of each pass.
struct ChainTotals {
  int32_t chain_count = 0;
  int32_t clusters_in_chains = 0;
  // Lone bad or reserved marks, and every file's clusters once the scan has run.
  int32_t clusters_in_files = 0;
  int32_t fragmented_files = 0;
  int32_t fragmented_clusters = 0;
  bool swap_contiguous = false;  // only root-folder clusters lie between its runs
  bool swap_fragmented = false;
};

// The counts and lists of one scan pass.
struct ScanTotals {
  int32_t folders = 0;
  int32_t files = 0;
  int32_t empty_files = 0;
  int32_t deleted_entries = 0;
  int32_t restore_clusters = 0;  // system-restore data
  int32_t unmovable_files = 0;
  int32_t unfixable_fragmented = 0;  // fragmented files that cannot be fixed
  int32_t items_processed = 0;
  uint32_t ticker = 0;
  int32_t system_dat_record = 0;
  int32_t user_dat_record = 0;
  uint32_t stage_file_first_cluster = 0;
  std::vector<int32_t> special_files;       // record indexes, swapfile-setup stage
  std::string wrong_size_name;              // a file whose chain is too short for its size
  std::vector<int32_t> deleted_folders{0};  // folders with deleted entries; entry 0 the root
  // Category totals of the summary report, in 512-byte sectors.
  int32_t cookies = 0;
  int32_t downloaded_program_files = 0;
  int32_t temporary_internet_files = 0;
  int32_t recycle_bin = 0;
  int32_t temp_files = 0;
};

// Chains that the FAT marks as used but that no entry reaches.
struct LostChains {
  int32_t count = 0;
  int32_t clusters = 0;
  std::vector<uint32_t> heads{0};    // indexed from 1
  std::vector<uint32_t> lengths{0};  // cluster count of each, as found
};

// One lost chain that a run discarded or turned into a file.
struct LostRepair {
  bool converted = false;
  std::string path;  // the new file, C:\FILE0001.CHK; empty for a discarded chain
  uint32_t clusters = 0;
};

// Whether a swap file's chain counts as contiguous: one run, or runs whose only gaps are
// root-folder clusters (every cluster of its span that is not its own is counted among the
// root's clusters below its last one). A damaged chain is recorded by the walker.
bool SwapChainContiguous(ChainWalker& walker, uint32_t first_cluster, uint32_t root_first_cluster);

// The analysis of the volume in work: the cluster state map built from the FAT, the folder
// scan that builds the file table, and the lost-chain check with its repairs. One object
// per drive operation; every table it builds is a public field that the optimizer and the
// summary read.
class VolumeAnalysis {
 public:
  VolumeAnalysis(Volume& volume, ProgramState& program);

  // Collaborators, all optional and owned by the caller.
  void SetMap(MapCells* map) { map_ = map; }
  void SetHost(AnalysisHost* host);
  void SetControls(const AnalysisControls& controls) { controls_ = controls; }
  void SetLostPage(LostChainsPage* page) { lost_page_ = page; }
  void SetFileSystem(platform::FileSystem* fs) { fs_ = fs; }

  AnalysisSettings settings;
  CategoryFolders categories;
  PassInputs pass;

  ChainTotals chains;
  std::vector<uint8_t> pointed_to;  // one byte per cluster; 1 when something links to it
  // One byte per cluster; 1 when a slot in use that the scan does not record as a file (an
  // odd attribute byte, a slot past the folder's end mark) names it as a first cluster. A
  // chain holding such a cluster may be someone's data and is never taken for lost.
  std::vector<uint8_t> named_by_slot;
  FileTable files;
  FolderTable folders;
  ScanTotals totals;
  LostChains lost;
  // Set when lost chains were repaired: the pass runs again without the notice.
  bool lost_chains_repaired = false;
  // Every repair of the drive operation, across its passes.
  std::vector<LostRepair> repairs;

  // --- cluster state map ---------------------------------------------------------------
  void BuildMapFromFat();
  int32_t ChartChains();
  void MarkChain(uint32_t first_cluster, int state);
  void ResetChainTotals() { chains = ChainTotals(); }

  // --- volume scan ---------------------------------------------------------------------
  // False without abort: the volume changed under the scan (or lost chains were
  // repaired) and the pass must run again.
  bool AnalyzeVolume();
  bool ScanVolume();
  bool ScanFolder(uint32_t first_cluster, uint32_t record_index, uint32_t folder_index);
  // True when the volume changed or the probe failed.
  bool ProbeVolume(bool keep_open_files);
  bool ReportScanProgress(const std::string& folder_name, int32_t folder_count, int32_t items);
  bool RunToSectors(uint32_t start, uint32_t length, uint32_t* first_sector, uint32_t* sectors);
  int FindOpenFile(const std::string& full_path, const std::string& name) const;
  void SetFileFlags(uint32_t record, uint32_t bits);
  void MarkLocked(uint32_t record, const std::string& name);
  void MarkExcluded(uint32_t record, const std::string& name);
  void ListFragmentedFile(const std::string& path, uint32_t record, const std::string& suffix);
  // Finds `name` in the root folder: its first cluster into `cluster`, or with `update`
  // points the entry (whose first cluster must be `cluster`) at `new_first`, with the size
  // of that chain.
  bool RootEntry(const std::string& name, uint32_t& cluster, uint32_t new_first, bool update);
  uint32_t LowestRunStart(uint32_t first_cluster);
  // The root folder has a free or deleted slot, so that a new short entry needs no new
  // cluster.
  bool RootHasFreeSlot();
  void ResetScanTotals();

  // --- check disk ----------------------------------------------------------------------
  bool FindLostChains();
  // False, with a structural error, when the FAT32 root lies on a chain that a lost folder
  // names as its file or subfolder: the boot sector points the root into someone's data.
  bool CheckRootNotInAFile();
  bool HandleLostChains();
  void DiscardLostChains();
  void RecoverLostChains();
  bool FreeChain(uint32_t& first_cluster);

  // The full path of a record's folder, as the scan built it.
  std::string FolderPathOf(uint32_t record) const;

 private:
  struct PendingFolder {
    uint32_t first_cluster;
    uint32_t record;
    std::string name;
  };
  enum class EntryResult { Next, EndOfFolder, Failed };
  // The folder being read.
  struct FolderContext {
    uint32_t first_cluster = 0;
    uint32_t record = 0;
    uint32_t folder_index = 0;
    std::string path;  // full path: the drive's letter and colon for the root
    std::string name;
    std::vector<PendingFolder> pending;
    int32_t deleted_here = 0;
    uint32_t run_first_sector = 0;                   // of the run in the buffer
    std::vector<std::array<uint8_t, 32>> long_name;  // long-name entries before this one
    // Why the folder cannot be read as other systems read it; empty when it can.
    std::string unreadable;
  };

  ChainWalker Walker() { return ChainWalker(volume_); }
  ErrorState& Err() { return volume_.Errors(); }
  const VolumeGeometry& Geo() const { return volume_.geometry; }
  uint32_t Entry(uint32_t c) const {
    return c < volume_.fat.entry.size() ? (volume_.fat.entry[c] & kFatMask) : 0;
  }
  uint32_t TopCluster() const;

  bool ReadFolder(FolderContext& ctx);
  EntryResult ScanEntry(FolderContext& ctx, uint8_t* entry, uint32_t ordinal);
  bool RecordEntry(FolderContext& ctx, uint8_t* entry, uint32_t ordinal, const std::string& name,
                   const std::string& full_path, uint32_t first, uint32_t clusters, bool fragmented,
                   bool* counts_as_item);
  bool Tick(const std::string& folder_name);
  void NoteNamingSlot(const uint8_t* entry);
  bool NamedBySlot(const RunList& runs) const;
  void AddCategoryTotals(const uint8_t* entry, const std::string& full_path,
                         const std::string& name);
  bool DropRestoreCopy(FolderContext& ctx, uint8_t* entry, uint32_t first);
  bool ChainStillLost(uint32_t head, uint32_t clusters);
  bool ReacquireUnchanged();
  void SetCellFrag(uint32_t cluster);
  void MarkChainCellsOnMap(uint32_t first_cluster, int state);
  std::string LongNameOf(const FolderContext& ctx, const uint8_t* entry) const;
  void UpdateFragBar();

  Volume& volume_;
  ProgramState& program_;
  MapCells* map_ = nullptr;
  AnalysisHost* host_;
  LostChainsPage* lost_page_ = nullptr;
  platform::FileSystem* fs_ = nullptr;
  AnalysisHost quiet_host_;
  AnalysisControls controls_;
  std::vector<uint8_t> run_buffer_;
  std::string restore_folder_;
  // A repair found the volume changed by another program and stopped.
  bool repair_saw_change_ = false;
  int32_t repaired_chains_ = 0;
};

}  // namespace sorbek::engine
