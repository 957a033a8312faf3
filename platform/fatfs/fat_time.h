#pragma once
#include <cstdint>

#include "platform/fatfs/file_system.h"

namespace sorbek::platform::fatfs {

// FAT date and time fields: date bits 15-9 year-1980, 8-5 month, 4-0 day; time bits 15-11
// hour, 10-5 minute, 4-0 seconds/2; `centis` adds 0..199 hundredths (creation time only).
FileTime FromFatTime(uint16_t date, uint16_t time, uint8_t centis = 0);
// Clamped to the range FAT can hold (1980-01-01 to 2107-12-31).
void ToFatTime(FileTime t, uint16_t* date, uint16_t* time, uint8_t* centis);
// The host's wall clock as the machine's time.
FileTime HostNow();

}  // namespace sorbek::platform::fatfs
