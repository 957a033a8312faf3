#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/atomic_file.h"
#include "platform/registry/dyn_data.h"
#include "platform/registry/reg_tree.h"
#include "platform/registry/win32.h"

namespace sorbek::platform {

// A machine's registry, kept in a REGEDIT4 text file (registry.reg in the machine folder).
// The methods follow their Win32 namesakes and return Win32 error codes. Key and value names
// are matched without regard to case and keep the case they were made with.
//
// Every change is made under an exclusive lock of the side file `path` + ".lock": the file is
// read again if somebody changed it, the change applied, and the whole file saved atomically,
// so several Registry objects and processes on one file never lose each other's writes.
// Reads load the file again when it changed since it was last read.
//
// Deleting a key deletes its subkeys too (as Windows 95/98 did). A handle whose key was
// deleted answers ERROR_KEY_DELETED. Access rights asked for at open are enforced: a key
// opened for reading cannot be written through that handle.
//
// A file that cannot be read as REGEDIT4 is never overwritten: every call answers
// ERROR_REGISTRY_CORRUPT and LastErrorText() names the line.
class Registry {
 public:
  using DWORD = win32::DWORD;
  using LONG = win32::LONG;
  using HKEY = win32::HKEY;
  using REGSAM = win32::REGSAM;

  explicit Registry(std::string path);
  ~Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& Path() const { return path_; }
  // Reads the file now (when it changed): ERROR_SUCCESS, or why the registry cannot be used,
  // told by LastErrorText. A missing file is an empty registry.
  LONG Check() { return Refresh(); }

  LONG RegOpenKeyEx(HKEY key, std::string_view sub_key, DWORD options, REGSAM sam, HKEY* result);
  LONG RegCreateKeyEx(HKEY key, std::string_view sub_key, DWORD options, REGSAM sam, HKEY* result,
                      DWORD* disposition);
  // `value_name` empty: the key's default value. With `data` null only the size is told.
  LONG RegQueryValueEx(HKEY key, std::string_view value_name, DWORD* type, uint8_t* data,
                       DWORD* data_size);
  LONG RegSetValueEx(HKEY key, std::string_view value_name, DWORD type, const uint8_t* data,
                     DWORD data_size);
  LONG RegDeleteValue(HKEY key, std::string_view value_name);
  LONG RegDeleteKey(HKEY key, std::string_view sub_key);
  // `name_size`: in, the buffer's size in characters with the NUL; out, the name's length.
  LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_size);
  LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD* type, uint8_t* data,
                    DWORD* data_size);
  LONG RegCloseKey(HKEY key);
  // Changes are on disk when their call returns; this only checks the handle.
  LONG RegFlushKey(HKEY key);

  // Conveniences over the calls above.
  LONG QueryString(HKEY key, std::string_view value_name, std::string* out);     // REG_SZ, EXPAND
  LONG QueryDword(HKEY key, std::string_view value_name, DWORD* out);            // 4-byte data
  LONG SetString(HKEY key, std::string_view value_name, std::string_view text);  // REG_SZ
  LONG SetDword(HKEY key, std::string_view value_name, DWORD v);
  LONG SetBinary(HKEY key, std::string_view value_name, const std::vector<uint8_t>& bytes);
  LONG EnumKey(HKEY key, DWORD index, std::string* name);

  // Several changes saved as one: between BeginChanges and CommitChanges every change is
  // made in memory under the file's lock and written once by the commit, so a reader sees
  // all of them or none. AbortChanges drops them. Changes outside such a group are saved
  // at once, as always.
  LONG BeginChanges();
  LONG CommitChanges();
  void AbortChanges();

  // The source of HKEY_DYN_DATA; without one that root has no keys. Not owned.
  void SetDynDataSource(DynDataSource* source) { dyn_ = source; }
  // Test hook for the save (see atomic_file.h).
  void SetSaveFaultHook(SaveFaultHook hook) { save_hook_ = std::move(hook); }

  // What went wrong with the file in the last failing call (empty when nothing did).
  const std::string& LastErrorText() const { return last_error_; }

 private:
  struct Handle {
    bool dyn = false;
    RegRoot root = RegRoot::kLocalMachine;
    std::vector<std::string> path;
    REGSAM sam = 0;
  };
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

  LONG Resolve(HKEY key, Handle* out) const;
  LONG Refresh();
  LONG Locate(const Handle& h, REGSAM need, RegKey** key);
  template <typename Change>
  LONG Modify(Change change);
  LONG Save();
  HKEY NewHandle(Handle h);
  LONG DynOpen(const Handle& base, const std::vector<std::string>& sub, REGSAM sam, HKEY* result);
  LONG DynQuery(const Handle& h, std::string_view name, DWORD* type, uint8_t* data,
                DWORD* data_size);
  LONG DynEnumKey(const Handle& h, DWORD index, char* name, DWORD* name_size);
  LONG DynEnumValue(const Handle& h, DWORD index, char* name, DWORD* name_size, DWORD* type,
                    uint8_t* data, DWORD* data_size);

  std::string path_;
  std::string lock_path_;
  RegTree tree_;
  bool loaded_ = false;
  bool corrupt_ = false;
  Stamp stamp_;
  std::string last_error_;
  std::map<uint32_t, Handle> handles_;
  uint32_t next_handle_ = 0x100;
  DynDataSource* dyn_ = nullptr;
  SaveFaultHook save_hook_;
  std::unique_ptr<FileLock> group_lock_;  // held from BeginChanges to the commit or abort
  bool group_changed_ = false;
};

}  // namespace sorbek::platform
