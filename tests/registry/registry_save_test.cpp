/*
 * Checks what a registry save leaves on disk when something disturbs it: a step that fails, a
 * writer killed at work, a second object or process on the same file, or the file's own
 * permissions. Every test works in a fresh TempDir and judges the result through a new Registry on
 * the same path or through the raw bytes from ReadFile, so state held in the writer's memory
 * cannot hide a bad file. Where a child process writes, it reports failed calls through its _exit
 * code, and the parent must collect it with waitpid before it looks at the file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry/regedit_text.h"
#include "platform/registry/registry.h"
#include "tests/testkit/fat_tools.h"

namespace sorbek::platform {
namespace {

using namespace win32;
using testkit::ReadFile;
using testkit::TempDir;

// Folds the two ways to fail into different marker strings, so a failed comparison shows whether
// the key or the value was not there.
std::string StringAt(Registry& reg, HKEY root, const char* key, const char* name) {
  HKEY k;
  if (reg.RegOpenKeyEx(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  std::string s;
  LONG r = reg.QueryString(k, name, &s);
  reg.RegCloseKey(k);
  return r == ERROR_SUCCESS ? s : "<missing>";
}

TEST(RegistrySave, AnInterruptedSaveLeavesTheOldOrTheNewFile) {
  const SaveStep steps[] = {SaveStep::kCreateTemp, SaveStep::kWriteTemp, SaveStep::kWriteMiddle,
                            SaveStep::kSyncTemp,   SaveStep::kRename,    SaveStep::kSyncFolder};
  for (SaveStep stop : steps) {
    SCOPED_TRACE(static_cast<int>(stop));
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    Registry reg(file);
    HKEY k;
    ASSERT_EQ(
        reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_ALL_ACCESS, &k, nullptr),
        ERROR_SUCCESS);
    // Old and new values are both 300 characters long, so a half-replaced file would differ in
    // content rather than in length.
    ASSERT_EQ(reg.SetString(k, "State", std::string(300, 'o')), ERROR_SUCCESS);
    const std::string old_text = ReadFile(file);

    // The hook answers false only at the step under test: the save passes the steps before it and
    // fails there.
    reg.SetSaveFaultHook([stop](SaveStep s) { return s != stop; });
    EXPECT_EQ(reg.SetString(k, "State", std::string(300, 'n')), ERROR_REGISTRY_IO_FAILED);
    // With the hook still set, the save of "after" further down would fail at the same step.
    reg.SetSaveFaultHook({});

    // When the folder sync fails, the rename has already put the new file in place: the call
    // reports an error, yet readers find the 'n' text. A stop at any of the five earlier steps
    // must leave the old bytes untouched.
    const bool committed = stop == SaveStep::kSyncFolder;
    const std::string want = std::string(300, committed ? 'n' : 'o');
    if (!committed) {
      EXPECT_EQ(ReadFile(file), old_text);
    }
    Registry fresh(file);
    EXPECT_EQ(StringAt(fresh, HKEY_LOCAL_MACHINE, "Software\\Test", "State"), want);
    // The object that failed forgets the change it could not save.
    EXPECT_EQ(StringAt(reg, HKEY_LOCAL_MACHINE, "Software\\Test", "State"), want);
    // A leftover temporary file does not stand in the way of the next save.
    EXPECT_EQ(reg.SetString(k, "State", "after"), ERROR_SUCCESS);
    Registry later(file);
    EXPECT_EQ(StringAt(later, HKEY_LOCAL_MACHINE, "Software\\Test", "State"), "after");
  }
}

// A writer killed at random moments: the file always reads, and holds a prefix of its writes.
TEST(RegistrySave, AKilledWriterNeverLeavesAMix) {
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, which skips destructors, so its copy of dir cannot
    // clean up the folder the parent still has to read.
    if (child == 0) {
      Registry reg(file);
      HKEY k;
      if (reg.RegCreateKeyEx(HKEY_CURRENT_USER, "Crash", 0, KEY_ALL_ACCESS, &k, nullptr)) _exit(2);
      // Far more writes than the time allows, so that the kill lands during the loop. Number and
      // letter both follow from i: v27 holds 64 times 'b', as 27 % 26 is 1.
      for (int i = 0; i < 100000; ++i)
        if (reg.SetString(k, "v" + std::to_string(i), std::string(64, 'a' + i % 26))) _exit(3);
      _exit(0);
    }
    // The six rounds wait at least 20, 35, 50, 65, 80 and 95 milliseconds.
    usleep(20000 + round * 15000);
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;

    // The raw text has to parse by itself before a Registry gets to open it.
    RegTree tree;
    std::string why;
    ASSERT_TRUE(ParseRegedit4(ReadFile(file), &tree, &why)) << why;
    Registry reg(file);
    HKEY k;
    // The kill may come before the key was first saved; such a round has no values to check.
    if (reg.RegOpenKeyEx(HKEY_CURRENT_USER, "Crash", 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
    int count = 0;
    while (reg.RegEnumValue(k, count, nullptr, nullptr, nullptr, nullptr, nullptr) !=
           ERROR_NO_MORE_ITEMS) {
      char name[32];
      DWORD name_size = sizeof name;
      ASSERT_EQ(reg.RegEnumValue(k, count, name, &name_size, nullptr, nullptr, nullptr),
                ERROR_SUCCESS);
      // Position and name must agree: a lost write, say v5 missing before v6, shows up here as a
      // name that does not fit its index.
      ASSERT_EQ(std::string(name), "v" + std::to_string(count));
      std::string s;
      ASSERT_EQ(reg.QueryString(k, name, &s), ERROR_SUCCESS);
      ASSERT_EQ(s, std::string(64, 'a' + count % 26));
      ++count;
    }
  }
}

TEST(RegistrySave, TwoObjectsOnOneFileKeepEachOthersWrites) {
  TempDir dir;
  const std::string file = dir.File("registry.reg");
  Registry a(file), b(file);
  HKEY ka, kb;
  ASSERT_EQ(a.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_ALL_ACCESS, &ka, nullptr),
            ERROR_SUCCESS);
  // b opened its handle before a wrote anything more.
  ASSERT_EQ(b.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SHARED", 0, KEY_ALL_ACCESS, &kb, nullptr),
            ERROR_SUCCESS);
  // The writes alternate, so each object saves right after the other changed the file. An object
  // that saved only what it remembered would drop the other's latest value.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(a.SetDword(ka, "a" + std::to_string(i), i), ERROR_SUCCESS);
    ASSERT_EQ(b.SetDword(kb, "b" + std::to_string(i), i), ERROR_SUCCESS);
  }
  ASSERT_EQ(b.RegDeleteValue(kb, "a0"), ERROR_SUCCESS);
  HKEY other;
  ASSERT_EQ(b.RegCreateKeyEx(HKEY_CURRENT_USER, "FromB", 0, KEY_ALL_ACCESS, &other, nullptr),
            ERROR_SUCCESS);
  DWORD v;
  EXPECT_EQ(a.QueryDword(ka, "a0", &v), ERROR_FILE_NOT_FOUND);  // a sees b's delete
  Registry fresh(file);
  for (Registry* view : {&a, &b, &fresh}) {
    HKEY k;
    ASSERT_EQ(view->RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_READ, &k), ERROR_SUCCESS);
    // Starts at 1 because a0 was deleted through b.
    for (int i = 1; i < 20; ++i) {
      // 999 lies outside the written range of 0 to 19, so a query that reports success without
      // filling v is caught.
      v = 999;
      EXPECT_EQ(view->QueryDword(k, "a" + std::to_string(i), &v), ERROR_SUCCESS);
      EXPECT_EQ(v, DWORD(i));
      v = 999;
      EXPECT_EQ(view->QueryDword(k, "b" + std::to_string(i), &v), ERROR_SUCCESS);
      EXPECT_EQ(v, DWORD(i));
    }
    EXPECT_EQ(view->QueryDword(k, "a0", &v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(view->RegOpenKeyEx(HKEY_CURRENT_USER, "fromb", 0, KEY_READ, &k), ERROR_SUCCESS);
  }
}

TEST(RegistrySave, TwoProcessesWritingAtOnceLoseNothing) {
  TempDir dir;
  const std::string file = dir.File("registry.reg");
  const int kWrites = 60;
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    // Both children are started before either is waited for, so their writes can overlap. The
    // names carry the process number, p0_0 to p1_59, so none overwrites another and all 120 must
    // survive.
    kids[p] = fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      Registry reg(file);
      HKEY k;
      if (reg.RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Race", 0, KEY_ALL_ACCESS, &k, nullptr)) _exit(2);
      for (int i = 0; i < kWrites; ++i)
        if (reg.SetDword(k, "p" + std::to_string(p) + "_" + std::to_string(i), i)) _exit(3);
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status;
    waitpid(kid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Registry reg(file);
  HKEY k;
  ASSERT_EQ(reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Race", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kWrites; ++i) {
      DWORD v = 999;
      EXPECT_EQ(reg.QueryDword(k, "p" + std::to_string(p) + "_" + std::to_string(i), &v),
                ERROR_SUCCESS);
      EXPECT_EQ(v, DWORD(i));
    }
}

// A save replaces the file but keeps what the user gave it; a file without write permission
// is not written at all.
TEST(RegistrySave, KeepsModeOwnerAndGroupAndRefusesAReadOnlyFile) {
  // Only root may give a file to another user. Otherwise the cases use the caller's own ids, and
  // the chown below changes nothing.
  const bool root = ::geteuid() == 0;
  const struct {
    mode_t mode;
    uid_t uid;
    gid_t gid;
  } cases[] = {{0600, root ? 1234u : ::geteuid(), root ? 5678u : ::getegid()},
               {0640, ::geteuid(), ::getegid()},
               {0444, ::geteuid(), ::getegid()},
               {0400, root ? 1234u : ::geteuid(), ::getegid()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::string file = dir.File("registry.reg");
    testkit::WriteFile(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\"A\"=\"1\"\r\n");
    ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const std::string before = ReadFile(file);
    Registry reg(file);
    // One write bit for owner, group or others is enough: 0640 & 0222 gives 0200, while 0444 &
    // 0222 gives 0. Root is held to this as well, although the system would let it write.
    const bool writable = (c.mode & 0222) != 0;
    EXPECT_EQ(reg.SetDword(HKEY_LOCAL_MACHINE, "B", 1),
              writable ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    if (writable) {
      EXPECT_NE(ReadFile(file), before);
    } else {
      EXPECT_EQ(ReadFile(file), before);
      EXPECT_NE(reg.LastErrorText().find(
                    "registry.reg: the file is write-protected (it has no write permission)"),
                std::string::npos)
          << reg.LastErrorText();
    }
  }
}

}  // namespace
}  // namespace sorbek::platform
