#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/disk/volume.h"
#include "platform/clock.h"

namespace sorbek::ui {

inline constexpr const char* kTransferRateTitle = "Disk transfer rate:";
inline constexpr const char* kErrorReadingDrive = "Error reading drive";

// What a transfer-rate measurement did.
struct TransferRateResult {
  bool opened = false;  // the volume was opened and its geometry read
  uint32_t reads = 0;   // whole-buffer reads made
  int64_t last_start_sector = 0;
  uint32_t sectors_per_read = 0;
};

// The two figures of the measurement, as shown after each read.
std::string MegabytesReadLine(uint64_t megabytes);
std::string RateLine(uint64_t megabytes, uint32_t elapsed_ms);

// Reads the current drive of `volume` from its first sector upwards, one whole sector
// buffer at a time, until the last whole buffer before the highest cluster, a read error
// or the abort flag. Nothing is written. `lines` gets the three lines ("Disk transfer
// rate:", the megabytes read and the average rate) once the volume is open, and
// `after_read` is called after each read with the lines rewritten (the window shows them
// and processes its events there, so that a Stop can set the abort flag). The volume is
// released in every case; the error state tells what went wrong.
TransferRateResult MeasureTransferRate(engine::Volume& volume, platform::Clock& clock,
                                       std::vector<std::string>& lines,
                                       const std::function<void()>& after_read);

}  // namespace sorbek::ui
