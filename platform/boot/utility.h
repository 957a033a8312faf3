#pragma once
#include <string>

#include "platform/boot/boot_log.h"
#include "platform/boot/machine_power.h"

namespace sorbek::platform {

// The companion utility's letters on a machine folder: 's' shuts the machine down, 'r' shuts
// it down and boots it (AUTOEXEC.BAT, WININIT.INI, swap file, logon), 'c' starts Sorbek with
// "1" when the scheduled defrag is due, and 'b' (not one of the utility's letters: the
// command line's "machine boot") boots a machine that is shut down. The boot log is saved
// in the machine folder after every run. Answers false with a message when the machine
// cannot be loaded or a step cannot be carried out (one restart of a machine at a time: a
// second one while one runs is refused).
// The last line of the log of a run that stopped: this, then the reason.
inline constexpr const char* kStoppedPrefix = "Stopped: ";

bool RunUtilityLetter(const std::string& machine_folder, char letter, HostPrograms* host,
                      BootLog* log, std::string* error,
                      const std::function<bool(PowerStep)>& step_hook = {});

// Whether the scheduled defrag is due: `interval_days` 0 or more and the last run `date`
// ("mm/dd/yyyy", any separator) at least that many days before `today` (days since 1970);
// an empty or unreadable date is due.
bool ScheduledDefragDue(int interval_days, const std::string& date, int64_t today);

}  // namespace sorbek::platform
