// A medium that fails to read must be reported as a read error, not as something it is not.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/machine.h"
#include "tests/testkit/fat_tools.h"

namespace {
// Reads of this host file fail with EIO while it is set (this executable's pread stands in
// front of the C library's, as a failing sector would).
std::string failing_path;

bool IsFailing(int fd) {
  if (failing_path.empty()) return false;
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 && std::string(target, size_t(n)) == failing_path;
}

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
ssize_t Forward(const char* name, int fd, void* buf, size_t len, off_t pos) {
  if (IsFailing(fd)) {
    errno = EIO;
    return -1;
  }
  static PreadFn next = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, name));
  return next(fd, buf, len, pos);
}
}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t len, off_t pos) {
  return Forward("pread", fd, buf, len, pos);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t len, off_t pos) {
  return Forward("pread64", fd, buf, len, pos);
}

namespace sorbek::testkit {
namespace {

TEST(ReadError, WhileLocatingTheVolumeIsReportedAsOne) {
  TempDir dir;
  const std::string img = dir.File("v.img");
  MakeFat(img, 12, 1440);
  char real[PATH_MAX];
  ASSERT_NE(realpath(img.c_str(), real), nullptr);
  std::string error;
  auto machine = platform::Machine::ForImage(img, 0, &error);
  ASSERT_TRUE(machine) << error;
  failing_path = real;
  auto image = machine->DriveImage('C', &error);
  failing_path.clear();
  EXPECT_FALSE(image);
  EXPECT_NE(error.find("read error"), std::string::npos) << error;
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
  EXPECT_EQ(error.find("too small"), std::string::npos) << error;
  // The same image reads again once the medium answers.
  EXPECT_TRUE(machine->DriveImage('C', &error)) << error;
}

}  // namespace
}  // namespace sorbek::testkit
