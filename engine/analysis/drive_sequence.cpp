#include "engine/analysis/drive_sequence.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "engine/disk/chains.h"
#include "platform/fatfs/fat_time.h"
#include "platform/fatfs/file_system.h"

namespace sorbek::engine {

namespace {

// The source named for a run-time failure that recorded no code of its own.
constexpr const char* kSequenceSource = "RunDriveOperation";

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

DriveSequence::DriveSequence(Volume& volume, VolumeAnalysis& analysis, ProgramState& program,
                             SequenceHost& host)
    : volume_(volume), analysis_(analysis), program_(program), host_(host) {}

void DriveSequence::RunDriveOperation() {
  int number = 0;
  std::string description;
  Exit exit = Exit::kErrorExit;
  try {
    exit = RunPasses();
  } catch (const std::bad_alloc&) {
    number = 7;
    description = "Out of memory";
  } catch (const std::exception& e) {
    number = 5;
    description = e.what();
  } catch (...) {
    number = 51;
    description = "Internal error";
  }
  RemoveEmptyPlaceholder();
  // A write the host refused for want of room fails the run, whichever layer made it.
  if (Disk().NoteHostRoomError()) exit = Exit::kErrorExit;
  if (exit == Exit::kEnd && !Err().failed) {
    FinishRun();
    return;
  }
  ErrorExit(number, description, number ? kSequenceSource : "");
}

DriveSequence::Exit DriveSequence::RunPasses() {
  host_.DrawLegend(program_.RunKind > 0);
  stop_flag_ = false;
  placeholder_made_ = false;
  pass_count_ = 0;
  passes_run_ = 0;
  prepared_ = false;
  totals_ = RunTotals();
  if (Err().abort) return Exit::kEnd;
  while (true) {
    Exit e = Pass();
    if (e != Exit::kNextPass) return e;
    Disk().ReleaseVolume();
  }
}

DriveSequence::Exit DriveSequence::Pass() {
  prepared_ = false;
  host_.ShowStatusPanel("Checking drive", "Folder:", "File:");
  Err().ResetErrorState();
  if (program_.RepeatRun) {
    program_.RepeatRun = false;
    host_.SetMapScale();
  } else if (pass_count_ > 0 && !program_.Unattended) {
    host_.ClearNoticePicture();
    host_.ShowWriteNotice(kWrittenNotice);
  }
  ++pass_count_;
  ++passes_run_;
  host_.BringToForeground();
  if (stop_flag_) return Exit::kEnd;

  ResetForPass();
  Exit e = OpenAndRead();
  if (e != Exit::kNextPass) return e;
  e = CheckSignature();
  if (e != Exit::kNextPass) return e;
  return AnalyseAndAct();
}

void DriveSequence::ResetForPass() {
  analysis_.ResetChainTotals();
  analysis_.ResetScanTotals();
  if (defrag_) defrag_->ResetPass();
  Err().abort = false;
  analysis_.pass.open_file_checks = false;
  analysis_.pass.vmfile_first_cluster = 0;
  host_.ResetProgressStrip();
  VolumeState& st = Disk().State();
  st.PaintDeferred = false;
  st.written_by_other = false;
  st.fat_reloaded = false;
  analysis_.categories.recycled = volume_.current_letter + "\\RECYCLED";
  if (program_.InteractiveRun) host_.ClearInuseList();
}

// A step that gave up because the user stopped the run (abort without a failure) ends
// the run quietly; anything else is the error exit.
DriveSequence::Exit DriveSequence::Failure() {
  return Err().abort && !Err().failed ? Exit::kEnd : Exit::kErrorExit;
}

// Opens, reads and locks the volume. kNextPass means "go on with this pass".
DriveSequence::Exit DriveSequence::OpenAndRead() {
  const bool lock_wanted = program_.InteractiveRun || !program_.MapShown || !swap_cluster_known_;
  if (!Disk().OpenVolume(lock_wanted)) return Failure();
  if (!volume_.ReadVolumeGeometry(true)) return Exit::kEnd;
  volume_.SizeFatTable();
  host_.PumpMessages();

  // A defrag empties the placeholder only once the analysis has accepted the volume.
  if (program_.RunKind < 0) last_defrag_ = host_.ReadLastOptimize(volume_.current_letter);
  host_.DrawFreeSpaceChart();

  const bool level_locks = !HeldWithoutLevelLocks();
  if (level_locks) {
    analysis_.pass.open_file_checks = program_.InteractiveRun;
    if (program_.RunKind > 0 || !Disk().State().level1_writes_denied) host_.ShowSharedLabel();
    if (!Disk().AcquireWriteLock(false)) return Failure();
    Disk().State().written_by_other = false;
  }
  if (!volume_.LoadFat()) return Failure();
  if (level_locks) {
    if (!swap_cluster_known_) {
      const VolumeGeometry& g = volume_.geometry;
      if (!g.no_swap_file && !g.swap_path.empty() &&
          g.swap_drive_index == volume_.current_drive_index)
        swap_first_cluster_ = Disk().GetFirstCluster(Widen(g.swap_path));
      swap_cluster_known_ = true;
    }
    // The stage's own file, looked up by every pass of a stage: the swap file's cluster
    // above may have been found by a run before the stage began.
    if (program_.SwapStage != 0 && program_.SwapStage < 4 && swap_steps_ &&
        !swap_steps_->special_file.empty())
      analysis_.pass.special_cluster = Disk().GetFirstCluster(swap_steps_->special_file);
    Disk().ReleaseWriteLock();
    Disk().State().written_by_other = false;
  }
  analysis_.pass.swap_first_cluster = swap_first_cluster_;
  if (Err().failed) return Failure();
  // Kept hidden while other applications are being closed: stop with the FAT loaded.
  if (!host_.MainWindowVisible()) return Exit::kEnd;
  if (program_.RunKind < 0) {
    uint32_t cluster = 0;
    analysis_.RootEntry(kPlaceholderFile, cluster, 0, false);
    analysis_.pass.vmfile_first_cluster = cluster;
    if (Err().abort) return Exit::kEnd;
  }
  return Exit::kNextPass;
}

DriveSequence::Exit DriveSequence::CheckSignature() {
  const bool drive_a = volume_.current_drive_index == 0;
  if (program_.InteractiveRun && !drive_a && program_.MapShown && !IgSig &&
      !volume_.fat.entry.empty() && (volume_.fat.entry[0] & kFatMask) != kFatEndMin) {
    const int answer = host_.ShowMessage(kSignatureQuestion, 4, "");
    if (answer == 6) {
      if (HeldWithoutLevelLocks()) {
        volume_.WriteFatSignature();
      } else {
        if (!Disk().AcquireWriteLock(false) || !volume_.LoadFat()) return Failure();
        volume_.WriteFatSignature();
        Disk().ReleaseWriteLock();
        Disk().State().written_by_other = false;
      }
      if (Err().failed) return Failure();
    }
  }
  prepared_ = true;
  return Exit::kNextPass;
}

DriveSequence::Exit DriveSequence::AnalyseAndAct() {
  if (program_.InteractiveRun && program_.SwapStage != 0 && pass_count_ == 1 && swap_steps_) {
    const uint32_t boundary = swap_steps_->stage_boundary;
    ChainWalker walker(volume_.fat, volume_.HighestCluster(), Err());
    const uint32_t r = walker.CountClustersBelow(volume_.geometry.root_first_cluster, boundary);
    const int stage = program_.SwapStage;
    analysis_.pass.stage_boundary =
        (stage == -1 || stage == 1 || stage == 3) ? boundary + r : boundary;
    if (stage == 1 && swap_steps_->prepare_stage_one && !swap_steps_->prepare_stage_one())
      return Err().failed ? Exit::kErrorExit : Exit::kEnd;
  }

  analysis_.BuildMapFromFat();
  host_.PumpMessages();
  if (Err().abort) {
    if (Err().failed) Err().structural_error = true;
    return Exit::kEnd;
  }

  if (program_.InteractiveRun) {
    if (!analysis_.AnalyzeVolume()) {
      if (Err().abort) return Exit::kEnd;
      // Lost chains were repaired: the pass runs again without announcing a foreign write.
      if (analysis_.lost_chains_repaired) pass_count_ = 0;
      return Exit::kNextPass;
    }
    host_.HideWriteNotice();
  }

  if (program_.RunKind > 0 && !Err().abort) {
    const Exit e = PreparePlaceholder();
    if (e != Exit::kEnd) return e;
  }
  if (program_.RunKind > 0 && !Err().abort) {
    if (program_.SwapStage == 3 && swap_steps_ && swap_steps_->recalculate_swap_space) {
      swap_steps_->recalculate_swap_space();
    } else if (defrag_) {
      analysis_.pass.defrag_pass_running = true;
      defrag_->RunDefragPass();
      analysis_.pass.defrag_pass_running = false;
      if (!Err().failed) {
        if (Disk().State().written_by_other) return Exit::kNextPass;
        if (!Err().abort) {
          host_.WriteLastOptimize(volume_.current_letter);
          ListRemainingFragments();
        }
      }
    } else {
      // A defragment asked for with no defrag pass to run is a fault of the caller.
      Err().RecordRuntimeError("Frag", "The defrag pass is not available");
      Err().FlagInternalError();
    }
  }
  ShowSummary();
  return Exit::kEnd;
}

// The root file "VMFILE1.TMP", empty and hidden, for the defrag pass to fill with the holes
// it cannot plug. Written only after the analysis accepted the volume, so a run refused
// for damage leaves the volume untouched. A plug left by an earlier run is given back by
// the engine itself (the entry first, then its clusters) and the pass starts over, so the
// map and the plan see the space it held. kEnd: go on with the defrag.
DriveSequence::Exit DriveSequence::PreparePlaceholder() {
  uint32_t cluster = 0;
  const bool exists = analysis_.RootEntry(kPlaceholderFile, cluster, 0, false);
  if (Err().abort) return Failure();
  if (exists && cluster == 0) {
    placeholder_made_ = true;
    return Exit::kEnd;
  }
  DiskAccess& disk = Disk();
  const bool held = HeldWithoutLevelLocks();
  if (!disk.AcquireWriteLock(false)) return Failure();
  if (disk.State().written_by_other) {
    // Another program wrote since the scan: the pass is repeated from the disk.
    if (!held) disk.ReleaseWriteLock();
    return Exit::kNextPass;
  }
  if (exists) {
    RunList runs;
    ChainWalker walker(volume_.fat, volume_.HighestCluster(), Err());
    walker.GetChainRuns(cluster, runs);
    bool ok = !Err().abort && analysis_.RootEntry(kPlaceholderFile, cluster, 0, true);
    for (uint32_t r = 1; ok && r <= runs.count; ++r) {
      for (uint32_t c = runs.start[r]; c < runs.start[r] + runs.length[r]; ++c)
        volume_.fat.Set(c, 0);
      ok = volume_.WriteFatRange(runs.start[r], runs.length[r]);
    }
    ok = ok && disk.WriteBarrier();
    if (!held) disk.ReleaseWriteLock();
    if (!ok) return Err().abort ? Failure() : Exit::kEnd;
    pass_count_ = 0;  // our own change: no notice of another program's write
    return Exit::kNextPass;
  }
  // A new entry only where the root has a free slot: a full root is never grown by a
  // cluster for it (the run then plugs no holes).
  if (fs_ && analysis_.RootHasFreeSlot()) {
    platform::Handle h =
        fs_->CreateFile(volume_.current_root + kPlaceholderFile, platform::win32::kGenericWrite, 0,
                        platform::win32::kCreateNew, platform::win32::kAttributeHidden);
    if (h != platform::kInvalidHandleValue) {
      // Fixed times instead of the clock's: its slot stays behind, deleted, and the same
      // volume and options must give the same bytes whenever the run is made.
      const platform::FileTime fixed = platform::fatfs::FromFatTime(0x0021, 0);  // 1980-01-01
      fs_->SetFileTime(h, &fixed, &fixed, &fixed);
      fs_->CloseHandle(h);
      placeholder_made_ = true;
    }
    disk.AcknowledgeOwnWrites();
  }
  if (!held) disk.ReleaseWriteLock();
  return Err().abort ? Failure() : Exit::kEnd;
}

void DriveSequence::RemoveEmptyPlaceholder() {
  if (!placeholder_made_ || !fs_) return;
  placeholder_made_ = false;
  const std::string path = volume_.current_root + kPlaceholderFile;
  namespace w = platform::win32;
  const platform::Handle h = fs_->CreateFile(path, w::kGenericRead, 0, w::kOpenExisting);
  if (h == platform::kInvalidHandleValue) return;  // deleted by the pass, or never made
  uint32_t high = 0;
  const uint32_t size = fs_->GetFileSize(h, &high);
  fs_->CloseHandle(h);
  if (size != 0 || high != 0) return;
  // Cleaning up after a stop or a failure changes nothing of how the run ended.
  if (fs_->DeleteFile(path)) Disk().AcknowledgeOwnWrites();
}

void DriveSequence::ShowSummary() {
  const VolumeGeometry& g = volume_.geometry;
  map::SummaryInput in;
  in.cluster_count = g.cluster_count;
  // The summary counts sizes in 512-byte units; a volume's sectors may be larger.
  const int64_t units = std::max<uint32_t>(g.bytes_per_sector / 512, 1);
  in.sectors_per_cluster = g.sectors_per_cluster * units;
  in.total_data_sectors = g.total_data_sectors * units;
  in.files = analysis_.totals.files;
  in.folders = analysis_.totals.folders;
  in.cookies_sectors = analysis_.totals.cookies;
  in.downloaded_sectors = analysis_.totals.downloaded_program_files;
  in.internet_temp_sectors = analysis_.totals.temporary_internet_files;
  in.recycle_bin_sectors = analysis_.totals.recycle_bin;
  in.temp_files_sectors = analysis_.totals.temp_files;
  in.restore_data_clusters = analysis_.totals.restore_clusters;
  in.chain_count = analysis_.chains.chain_count;
  in.clusters_in_chains = analysis_.chains.clusters_in_chains;
  in.fragmented_files = analysis_.chains.fragmented_files;
  in.InteractiveRun = program_.InteractiveRun;
  in.RunKind = program_.RunKind;
  const platform::VersionInfo& v = volume_.GetMachine().Version();
  in.windows_me = v.major == 4 && v.minor >= 90;
  in.last_defrag = last_defrag_;
  map::ShowSummary(in, host_);

  totals_.files = analysis_.totals.files;
  totals_.folders = analysis_.totals.folders;
  totals_.empty_files = analysis_.totals.empty_files;
  totals_.fragmented_files = analysis_.chains.fragmented_files;
  totals_.fragmented_clusters = analysis_.chains.fragmented_clusters;
  totals_.chain_count = analysis_.chains.chain_count;
  totals_.clusters_in_chains = analysis_.chains.clusters_in_chains;
  totals_.lost_chains = analysis_.lost.count;
  totals_.lost_clusters = analysis_.lost.clusters;
  totals_.free_clusters = volume_.CountFreeClusters();
  totals_.cluster_count = g.cluster_count;
  totals_.complete = true;
}

void DriveSequence::ErrorExit(int number, const std::string& description,
                              const std::string& source) {
  ErrorState& err = Err();
  Disk().ReleaseVolume();
  if (err.code.empty() && !source.empty()) err.code = source;
  err.abort = true;
  if (err.message.empty()) err.message = description;
  if (number == 0) {
    if (!description.empty()) {
      LogErrorLine("Err=" + err.message);
      if (!err.code.empty()) LogErrorLine("Source=" + err.code);
    }
    if (!err.failed && err.message.empty()) err.FlagInternalError();
  } else if (number == 7) {
    err.not_enough_memory = true;
  } else {
    err.FlagInternalError();
    LogErrorLine("Err=" + err.message);
    if (!err.code.empty()) LogErrorLine("Source=" + err.code);
  }
  if (!prepared_) host_.ClearMapPicture();
  host_.BringToForeground();
  err.failed = 1;
  FinishRun();
}

void DriveSequence::FinishRun() {
  Disk().ReleaseVolume();
  host_.DrawLegend(false);
  if (defrag_) defrag_->ClearTables();
  analysis_.totals.deleted_folders.assign(1, 0);
  analysis_.files.clear();
  analysis_.files.shrink_to_fit();
  analysis_.pointed_to.clear();
  analysis_.pointed_to.shrink_to_fit();
  analysis_.folders.entries.clear();
  analysis_.folders.entries.shrink_to_fit();
  analysis_.lost.heads.assign(1, 0);
  analysis_.lost.lengths.assign(1, 0);
  if (program_.SwapStage == 0) {
    volume_.fat = FatTable();
    volume_.free_runs = FreeRunList();
  }
  host_.HideWriteNotice();
  host_.PumpMessages();
  if (program_.StopRequested) host_.AddLogLine("Stopped");
}

void DriveSequence::ListRemainingFragments() {
  if (!defrag_ || defrag_->FragmentsLeft() == 0) return;
  int32_t n = analysis_.chains.fragmented_files - host_.InuseCount();
  if (n == 0) return;
  for (uint32_t file : defrag_->FragmentFiles()) {
    if (n <= 0) break;
    if (file >= analysis_.files.size()) continue;
    const FileRecord& r = analysis_.files[file];
    if ((r.flags & 0x54000000u) != FileFlags::Fragmented) continue;
    std::string path;
    if (!defrag_->FindEntryPath(file, &path)) continue;
    host_.MarkFragCell(r.first_cluster);
    host_.AddInuseLine(path + "\t");
    --n;
  }
}

void DriveSequence::LogErrorLine(const std::string& text) {
  Disk().ReleaseVolume();
  host_.BringToForeground();
  host_.SetLogLinesOn(true);
  host_.AddLogLine("* " + text);
}

}  // namespace sorbek::engine
