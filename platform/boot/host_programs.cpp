#include "platform/boot/host_programs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace sorbek::platform {

namespace {

std::string OwnFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  return path.substr(0, path.find_last_of('/'));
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
  const std::string path = folder_ + "/" + program;
  if (::access(path.c_str(), X_OK) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = path + ": " + std::strerror(rc);
    return false;
  }
  started_.push_back(pid);
  return true;
}

void SpawnedHostPrograms::WaitAll() {
  for (pid_t pid : started_) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  started_.clear();
}

}  // namespace sorbek::platform
