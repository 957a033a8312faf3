/*
 * Opens one volume, takes and gives back its locks, and moves sectors to and from it. The order is
 * SetDevice, OpenVolume, AcquireWriteLock, the writes, ReleaseWriteLock and ReleaseVolume. A
 * volume is held either by level locks, where 1 is kept throughout and 2 and 3 are added for
 * writing, or with held_without_level_locks set, by the level-0 lock or by none. The transfers
 * check only that the device is open, so holding the write lock is up to the caller. Failures go
 * into the shared ErrorState as well as the return value.
 */
#include "engine/disk/disk_access.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/host_room.h"

namespace sorbek::engine {

// Each step is h * 3 + c modulo 2^32, so "AB" gives 65 * 3 + 66 = 261. Case matters: "ab" gives
// 389.
uint32_t NameHash(const std::string& text) {
  uint32_t h = 0;
  for (unsigned char c : text) h = h * 3u + c;
  return h;
}

DiskAccess::DiskAccess(ErrorState& err, DiskHost& host, size_t sector_buffer_bytes)
    : err_(err), host_(host), buffer_(sector_buffer_bytes) {}

void DiskAccess::SetDevice(platform::VolumeDevice* device, const std::string& drive_root) {
  // The old device must be released before the pointer changes, since ReleaseVolume works on
  // device_.
  if (state_.device_open) ReleaseVolume();
  device_ = device;
  state_.drive_root = drive_root;
  char letter = drive_root.empty() ? 'C' : static_cast<char>(std::toupper(drive_root[0]));
  state_.unit_number = static_cast<uint16_t>(letter - 'A');
}

void DiskAccess::PumpMessages(int times) {
  for (int i = 0; i < times; ++i) host_.PumpMessages();
}

// A negative level from the device means that no lock is held. A closed device answers 0, so the
// result has meaning only while device_open is set.
int DiskAccess::GetLockLevel() {
  if (!device_ || !state_.device_open) return 0;
  return device_->GetLockLevel();
}

int DiskAccess::GetLockFlags() {
  if (!device_ || !state_.device_open) return -1;
  state_.last_lock_flags = device_->GetLockFlags();
  return state_.last_lock_flags;
}

void DiskAccess::AcknowledgeOwnWrites() {
  if (device_ && state_.device_open) device_->AcknowledgeOwnWrites();
}

void DiskAccess::UnlockVolume(int level) {
  // Only the level held right now can be given up: asking for 2 while 3 is held does nothing, so
  // callers go down in order.
  if (GetLockLevel() != level) return;
  for (int i = 0; i < 10; ++i) {
    device_->UnlockVolume(level);
    if (GetLockLevel() != level) return;
  }
}

void DiskAccess::CloseDevice() {
  if (device_) device_->Close();
  state_.device_open = false;
  state_.level0_held = false;
}

bool DiskAccess::OpenVolume(bool lock_wanted) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    PumpMessages(10);
    state_.held_without_level_locks = false;
    state_.level0_held = false;
    state_.level1_writes_denied = false;
    if (!state_.device_open) {
      if (!device_ || !device_->Open()) continue;
      state_.device_open = true;
    }
    // A lock is still in place on this device, so this attempt cannot start from a clean state.
    // The device stays open for the next one.
    if (GetLockLevel() >= 0) continue;
    if (!lock_wanted || options.unlocked_read_only) {
      state_.held_without_level_locks = true;
      return true;
    }
    if (!device_->ResetDrive()) continue;
    // The level-0 lock is tried first under these options; if it is refused, the level-1 locks
    // below still get their turn.
    if (options.map_shown && options.block_writes && options.swap_stage == 0) {
      if (device_->LockVolume(0, 0)) {
        state_.held_without_level_locks = true;
        state_.level0_held = true;
        return true;
      }
    }
    if (options.block_writes) {
      state_.level1_writes_denied = true;
      if (device_->LockVolume(1, 0)) return true;
    }
    // The stricter level-1 lock was refused or not wanted, so the flag must not claim it when the
    // looser one succeeds.
    state_.level1_writes_denied = false;
    if (device_->LockVolume(1, 1)) return true;
  }
  CloseDevice();
  err_.ReportDriveBusy();
  return false;
}

// Gives up one level per pass and reads the level again each time. From 3 the passes see 3, 2 and
// 1, and only the sight of level 1 clears both flags. It stops after 2000 ticks, so callers check
// the flags instead of assuming success.
void DiskAccess::DropToLevel1() {
  if (!state_.level2_held && !state_.level3_held) return;
  platform::Clock& clock = host_.GetClock();
  const uint32_t t0 = clock.TickCount();
  for (;;) {
    int level = GetLockLevel();
    if (level == -1) break;
    if (level == 1) {
      state_.level2_held = false;
      state_.level3_held = false;
      break;
    }
    if (level == 2) {
      state_.level3_held = false;
      UnlockVolume(2);
    } else if (level == 3) {
      UnlockVolume(3);
    }
    if (clock.TickCount() - t0 > 2000) break;
  }
}

void DiskAccess::ReleaseVolume() {
  if (!state_.device_open) return;
  // The keeper needs the device still open and locked to put the volume's summary in order.
  if (keeper_) keeper_->BeforeVolumeRelease();
  device_->ResetDrive();
  int level = GetLockLevel();
  for (int pass = 0; pass < 11; ++pass) {
    if (level < 0) {
      state_.held_without_level_locks = false;
      CloseDevice();
      return;
    }
    // Level 0 is released in a single step, while level locks have to come down to 1 before that
    // one can go. An unlocked open never gets here, as its level is already negative.
    if (!state_.held_without_level_locks || level != 0) {
      DropToLevel1();
      UnlockVolume(1);
    } else {
      UnlockVolume(0);
    }
    PumpMessages();
    level = GetLockLevel();
  }
  // The locks did not go away in 11 passes, so the device is closed regardless and the user is
  // told.
  state_.held_without_level_locks = false;
  CloseDevice();
  host_.ReportError("Unlock failed");
}

void DiskAccess::NoteLockFlags(int flags, bool refresh_open_files) {
  // Bit 2 reports changed open files and bit 1 a write by another program; a value of 3 means
  // both. The first is dropped when the caller did not ask for a refresh.
  if ((flags & 2) && refresh_open_files) {
    state_.open_files_changed = true;
    BuildOpenFileList();
  }
  if (flags & 1) state_.written_by_other = true;
}

bool DiskAccess::AcquireWriteLock(bool refresh_open_files) {
  host_.UpdateWindow();
  // True is returned here for an unlocked open too, so WriteLockHeld is what tells whether a write
  // lock exists.
  if (state_.held_without_level_locks) {
    // The exclusive lock is advisory on this system: programs that ignore it (mtools, the
    // kernel) can still write, so the change stamp is checked here as in the other mode.
    if (state_.level0_held) {
      const int flags = GetLockFlags();
      if (flags >= 0) NoteLockFlags(flags, refresh_open_files);
    }
    return true;
  }
  state_.last_lock_flags = -1;
  platform::Clock& clock = host_.GetClock();
  const uint32_t t0 = clock.TickCount();
  for (;;) {
    if (err_.abort) return false;
    // Level 2 may still be held from YieldWriteLock, in which case only level 3 is missing.
    if (!state_.level2_held && GetLockLevel() < 2 && device_->LockVolume(2, 0)) {
      state_.level2_held = true;
    }
    if (state_.level2_held) {
      bool got3 = device_->LockVolume(3, 0);
      if (got3) {
        state_.level3_held = true;
        // The flags are read with level 3 already held, so a write reported here came before the
        // lock. A negative answer counts as a failed attempt.
        int flags = device_->GetLockFlags();
        state_.last_lock_flags = flags;
        if (flags >= 0) {
          NoteLockFlags(flags, refresh_open_files);
          return true;
        }
      }
      // Backs off completely before waiting, so that a later attempt starts again from level 1 and
      // others can finish meanwhile.
      if (got3) UnlockVolume(3);
      UnlockVolume(2);
      if (GetLockLevel() > 1) {
        DropToLevel1();
      }
      state_.level2_held = false;
      state_.level3_held = false;
    }
    if (clock.TickCount() - t0 > 10000) {
      err_.ReportDriveBusy();
      return false;
    }
    // The wait is split into four parts so that messages are still handled during it.
    for (int i = 0; i < 4; ++i) {
      clock.Sleep(250);
      PumpMessages();
    }
  }
}

bool DiskAccess::TryWriteLockOnce() {
  if (!state_.device_open) return false;
  // Opened without any lock (read-only use): there is no write lock to have.
  if (state_.held_without_level_locks) return state_.level0_held;
  if (state_.level3_held) return true;
  // Level 2 stays held and flagged when level 3 is then refused, which lets ReleaseWriteLock give
  // it back later.
  if (!state_.level2_held && GetLockLevel() < 2 && device_->LockVolume(2, 0))
    state_.level2_held = true;
  if (state_.level2_held && device_->LockVolume(3, 0)) {
    state_.level3_held = true;
    return true;
  }
  return false;
}

// When another program wrote, the FAT is reloaded before this returns, so cluster positions worked
// out earlier have to be computed again by the caller.
bool DiskAccess::ReacquireWriteLock() {
  if (!AcquireWriteLock(true)) return false;
  if (state_.written_by_other) {
    state_.written_by_other = false;
    state_.fat_reloaded = true;
    if (keeper_) keeper_->ReloadFatAndFreeRuns();
  }
  // The reload itself can fail, and then the lock just taken must not be left behind.
  if (err_.abort) {
    ReleaseWriteLock();
    return false;
  }
  return true;
}

bool DiskAccess::EnsureWriteAccess() {
  bool opened_here = false;
  if (!state_.device_open) {
    if (!OpenVolume(true)) return false;
    opened_here = true;
  }
  PumpMessages();
  // A foreign write is only noted here; the reload waits for the next ReacquireWriteLock.
  bool ok = AcquireWriteLock(false);
  // Only an open made by this call is undone, so a volume that was open before stays open.
  if (!ok && opened_here) ReleaseVolume();
  return ok;
}

void DiskAccess::ReleaseWriteLock() {
  DropToLevel1();
  // The postponed repaint runs once both write levels are gone; if they could not be dropped, it
  // stays pending.
  if (!state_.level2_held && !state_.level3_held && state_.PaintDeferred) {
    PumpMessages();
    host_.RepaintMap();
    state_.PaintDeferred = false;
  }
  PumpMessages();
}

bool DiskAccess::YieldWriteLock() {
  // Giving up level 3 alone lets others in briefly while level 2 keeps the place. Without level
  // locks nothing is released, but the change flags are still checked under level 0.
  if (!state_.held_without_level_locks) {
    UnlockVolume(3);
    state_.level3_held = false;
  }
  host_.RepaintProgress();
  return ReacquireWriteLock();
}

bool DiskAccess::ReadRaw(uint32_t start, uint32_t count, void* dst) {
  return device_ && state_.device_open && device_->ReadRaw(start, count, BytesPerSector(), dst);
}

bool DiskAccess::WriteRaw(uint32_t start, uint32_t count, const void* src, WriteKind kind) {
  return device_ && state_.device_open &&
         device_->WriteRaw(start, count, BytesPerSector(), src, kind);
}

bool DiskAccess::ReadSectors(uint32_t start, void* destination, uint32_t count) {
  if (count == 0) return true;
  const uint32_t bps = BytesPerSector();
  // The buffer must hold at least one sector, or the loop would not advance. With 64 KB and
  // 512-byte sectors, 300 sectors go as 128, 128 and 44. Whatever the caller kept in SectorBuffer
  // is overwritten.
  const uint32_t chunk = static_cast<uint32_t>(buffer_.size() / bps);
  auto* out = static_cast<uint8_t*>(destination);
  while (count > 0) {
    uint32_t n = std::min(count, chunk);
    if (!ReadRaw(start, n, buffer_.data())) {
      err_.ReportReadError();
      return false;
    }
    std::memcpy(out, buffer_.data(), size_t(n) * bps);
    out += size_t(n) * bps;
    start += n;
    count -= n;
  }
  return true;
}

bool DiskAccess::WriteSectors(uint32_t start, const void* source, uint32_t count, WriteKind kind) {
  if (count == 0) return true;
  const uint32_t bps = BytesPerSector();
  const uint32_t chunk = static_cast<uint32_t>(buffer_.size() / bps);
  auto* in = static_cast<const uint8_t*>(source);
  while (count > 0) {
    uint32_t n = std::min(count, chunk);
    std::memcpy(buffer_.data(), in, size_t(n) * bps);
    // Earlier chunks are already written when one fails, so false can mean a partly written range.
    if (!WriteRaw(start, n, buffer_.data(), kind)) {
      ReportFailedWrite();
      return false;
    }
    in += size_t(n) * bps;
    start += n;
    count -= n;
  }
  return true;
}

// Hands the caller's memory straight to the device in one request, leaving the shared buffer
// untouched.
bool DiskAccess::ReadSectorsDirect(uint32_t start, void* destination, uint32_t count) {
  if (!ReadRaw(start, count, destination)) {
    err_.ReportReadError();
    return false;
  }
  return true;
}

bool DiskAccess::WriteSectorsDirect(uint32_t start, const void* source, uint32_t count,
                                    WriteKind kind) {
  if (!WriteRaw(start, count, source, kind)) {
    ReportFailedWrite();
    return false;
  }
  return true;
}

bool DiskAccess::WriteBarrier() {
  if (device_ && state_.device_open && device_->Barrier()) return true;
  ReportFailedWrite();
  return false;
}

void DiskAccess::ReportFailedWrite() {
  // Lack of room on the host is asked about first, so that it is not also recorded as a disk
  // error.
  if (!NoteHostRoomError()) err_.ReportWriteError();
}

bool DiskAccess::NoteHostRoomError() {
  std::string scratch_folder;
  const int errnum = device_ ? device_->TakeHostRoomError(&scratch_folder) : 0;
  if (errnum == 0) return false;
  err_.ReportHostRoom(platform::HostRoomOf(errnum) == platform::HostRoom::kFileSizeLimit,
                      scratch_folder);
  return true;
}

int DiskAccess::BuildOpenFileList() {
  open_files.Clear();
  if (!device_ || !state_.device_open) return 0;
  open_files.path.reserve(301);
  for (int index = 0;; ++index) {
    std::string path;
    int kind = device_->EnumOpenFile(index, &path);
    if (kind == -1) break;
    if (kind == 0) continue;
    // Without a backslash the search gives npos, and npos + 1 is 0, so the whole path is the name.
    std::string name = path.substr(path.find_last_of('\\') + 1);
    // Kind 1 entries matter only when the name starts with ~DF; kinds other than 0 and 1 are all
    // listed.
    if (kind == 1 && name.rfind("~DF", 0) != 0) continue;
    ++open_files.count;
    open_files.path.push_back(path);
    open_files.kind.push_back(kind);
    open_files.by_hash.emplace_back(NameHash(name), open_files.count);
  }
  // Gap-halving exchange sort on the hash, as the lookups of the scan expect.
  const int n = open_files.count;
  auto& pairs = open_files.by_hash;
  // Five entries are sorted with gaps 2 and 1; the last gap repeats until nothing moves, which
  // leaves the hashes in order. Only the pairs move, and their index still leads to path and kind.
  for (int gap = n / 2; gap >= 1; gap /= 2) {
    bool exchanged;
    do {
      exchanged = false;
      for (int i = 1; i + gap <= n; ++i) {
        if (pairs[i].first > pairs[i + gap].first) {
          std::swap(pairs[i], pairs[i + gap]);
          exchanged = true;
        }
      }
    } while (exchanged);
  }
  return n;
}

bool DiskAccess::FindSwapFile(std::string* path, uint32_t* pages) {
  path->clear();
  *pages = 0;
  if (!device_) return false;
  return device_->FindSwapFile(path, pages) && !path->empty();
}

// Cluster 0 stands for no chain, and the ChainWalker methods take it as empty.
uint32_t DiskAccess::GetFirstCluster(const std::u16string& path) {
  if (!device_ || path.empty()) return 0;
  return device_->GetFirstCluster(path);
}

}  // namespace sorbek::engine
