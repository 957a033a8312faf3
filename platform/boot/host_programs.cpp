/*
 * Starts a fixed set of programs as separate processes and later collects how they ended. Start
 * checks the name, picks the executable, spawns it and records its process id with a readable
 * label. WaitAll then reaps the recorded processes and turns bad endings into failure texts. Start
 * returns without waiting, so a true answer says only that the process was created.
 */
#include "platform/boot/host_programs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace sorbek::platform {

namespace {

std::string OwnFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the length comes from its result.
  std::string path(buf, size_t(n));
  return path.substr(0, path.find_last_of('/'));
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

SpawnedHostPrograms::SpawnedHostPrograms(std::string folder)
    : folder_(folder.empty() ? OwnFolder() : std::move(folder)) {}

bool SpawnedHostPrograms::Start(const std::string& program,
                                const std::vector<std::string>& arguments, std::string* error) {
  if (program != "sorbek" && program != "sorbek-utility") {
    *error = program + " is not one of Sorbek's programs";
    return false;
  }
  std::string path = folder_ + "/" + program;
  std::vector<std::string> args = {path};
  // The desktop program needs a display; without one (or without the desktop program) its
  // job runs through the command line's front end, which does the same without a window.
  if (program == "sorbek" && (!HasDisplay() || ::access(path.c_str(), X_OK) != 0)) {
    path = folder_ + "/sorbek-cli";
    // The extra words come first and the caller's arguments are appended after them, so the job
    // reaches the command line program unchanged.
    args = {path, "machine", "job"};
  }
  if (::access(path.c_str(), X_OK) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not change or go away before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a session of its own, the program does not get signals sent to this one's terminal group,
  // such as Ctrl+C.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = path + ": " + std::strerror(rc);
    return false;
  }
  // How a failure names it: the program and its job, without the machine folder.
  std::string shown = program;
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Skips the option and its value: "--machine", "/m", "run" is shown as "sorbek run".
    if (arguments[i] == "--machine") {
      ++i;
      continue;
    }
    shown += " " + arguments[i];
  }
  started_.push_back({pid, shown});
  return true;
}

bool SpawnedHostPrograms::WaitAll() {
  for (const auto& [pid, shown] : started_) {
    int status = 0;
    pid_t r;
    // A signal can interrupt the wait while the child still runs, so only EINTR repeats it.
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Without a successful wait, status says nothing about the child.
    if (r < 0) continue;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      failures_.push_back(shown + " ended with exit code " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status))
      failures_.push_back(shown + " was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  // Reaped process ids may be reused by the system, so they are not waited for again. The failures
  // are kept, and a later call still answers false.
  started_.clear();
  return failures_.empty();
}

}  // namespace sorbek::platform
