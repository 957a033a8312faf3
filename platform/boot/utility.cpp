#include "platform/boot/utility.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"

namespace sorbek::platform {

using namespace win32;

namespace {

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

// Today's local date as days since 1970.
int64_t Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
}

// The machine folder's restart.lock, held without waiting.
class RestartLock {
 public:
  RestartLock() = default;
  RestartLock(const RestartLock&) = delete;
  RestartLock& operator=(const RestartLock&) = delete;
  ~RestartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Take(const std::string& machine_folder, std::string* error) {
    const std::string path = machine_folder + "/restart.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    int r;
    do {
      r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    *error = errno == EWOULDBLOCK
                 ? "the machine is already being shut down or restarted; one restart at a time"
                 : "cannot lock " + path + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }

 private:
  int fd_ = -1;
};

// Holds the programs asked for until `StartAll`.
class StartsAfterRun : public HostPrograms {
 public:
  explicit StartsAfterRun(HostPrograms* host) : host_(host) {}
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             std::string*) override {
    pending_.push_back({program, arguments});
    return true;
  }
  // Starts them in the order asked for; a failure is added to the log. False when one failed.
  bool StartAll(BootLog* log) {
    bool all = true;
    for (const auto& [program, arguments] : pending_) {
      std::string error;
      if (host_->Start(program, arguments, &error)) continue;
      all = false;
      log->Add("  cannot start " + program + ": " + error);
    }
    pending_.clear();
    return all;
  }

 private:
  HostPrograms* host_;
  std::vector<std::pair<std::string, std::vector<std::string>>> pending_;
};

}  // namespace

bool ScheduledDefragDue(int interval_days, const std::string& date, int64_t today) {
  if (interval_days < 0) return false;
  unsigned m = 0, d = 0;
  int y = 0;
  char s1 = 0, s2 = 0;
  if (std::sscanf(date.c_str(), "%u%c%u%c%d", &m, &s1, &d, &s2, &y) != 5 || m < 1 || m > 12 ||
      d < 1 || d > 31 || y < 1980)
    return true;
  return today - DaysFromCivil(y, m, d) >= interval_days;
}

bool RunUtilityLetter(const std::string& machine_folder, char letter, HostPrograms* host,
                      BootLog* log, std::string* error,
                      const std::function<bool(PowerStep)>& step_hook) {
  // Sorbek's programs asked for during the run start only after it has let go of the
  // machine: a program started at once would find its drive still open for writing here
  // (a busy drive) and race the last changes to the registry and the running state.
  StartsAfterRun starts(host);
  bool ok = true;
  {
    // One shutdown or boot of a machine at a time: a second one (a program of the machine
    // asking again while the first still runs) is refused, not queued.
    RestartLock lock;
    if (letter != 'c' && !lock.Take(machine_folder, error)) return false;
    auto machine = Machine::Load(machine_folder, error);
    if (!machine) return false;
    Registry registry(machine_folder + "/registry.reg");
    FileSystem files(*machine);
    MachinePower power(*machine, files, registry, host ? &starts : nullptr);
    if (step_hook) power.SetStepHook(step_hook);
    switch (letter) {
      case 's':
        ok = power.ShutDown(*log, error);
        break;
      case 'r':
        // A machine that could not boot again is not shut down.
        ok = power.CheckBootable(error) && power.ShutDown(*log, error) &&
             power.Boot(*log, error);
        break;
      case 'b':
        ok = power.Boot(*log, error);
        break;
      case 'c': {
        HKEY key{};
        DWORD interval = DWORD(-1);
        std::string date;
        if (registry.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quillmark\\Sorbek6\\Settings", 0,
                                  KEY_READ, &key) == ERROR_SUCCESS) {
          registry.QueryDword(key, "Interval", &interval);
          registry.QueryString(key, "Date", &date);
          registry.RegCloseKey(key);
        }
        const int days = static_cast<int32_t>(interval);
        if (!ScheduledDefragDue(days, date, Today())) {
          log->Add(days < 0 ? "Schedule: no scheduled defrag" : "Schedule: not due (last run " +
                                                                     date + ")");
          break;
        }
        log->Add("Schedule: the scheduled defrag is due");
        std::string program_dir = machine->ProgramDir();
        if (!program_dir.empty() && program_dir.back() != '\\') program_dir += '\\';
        ok = power.StartProgram("\"" + program_dir + "Sorbek.exe\" 1", log);
        if (!ok) *error = "Sorbek could not be started";
        break;
      }
      default:
        *error = std::string("unknown letter \"") + letter + "\" (r, s or c)";
        return false;
    }
  }
  if (!starts.StartAll(log) && letter == 'c' && ok) {
    ok = false;
    *error = "Sorbek could not be started";
  }
  // The log kept in the machine folder says why a run stopped; nobody may have seen it.
  if (!ok) log->Add(std::string(kStoppedPrefix) + *error);
  std::string save_error;
  if (!log->Save(machine_folder, &save_error) && ok) {
    *error = save_error;
    return false;
  }
  return ok;
}

}  // namespace sorbek::platform
