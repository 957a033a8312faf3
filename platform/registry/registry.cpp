/*
 * Serves a Windows-style registry from a single REGEDIT4 text file and keeps its tree in memory. A
 * handle stands for a root, a path and access rights, not for a pointer to a key, so a call that
 * works on a stored key looks it up anew after checking whether the file has changed. Reads take
 * no lock, since a save replaces the file in one step; changes run under an exclusive lock, alter
 * the tree and save it whole. A group of changes holds that lock from its start to its commit or
 * abort and saves once at most. Handles below the dynamic-data root ask a source object instead of
 * the file.
 */
#include "platform/registry/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/registry/regedit_text.h"

namespace sorbek::platform {

using namespace win32;

namespace {

// Splits a sub-key path into names. Empty gives no names; one trailing "\" is allowed.
LONG SplitSubKey(std::string_view sub, std::vector<std::string>* names) {
  names->clear();
  if (sub.empty()) return ERROR_SUCCESS;
  if (sub.front() == '\\') return ERROR_BAD_PATHNAME;
  if (sub.back() == '\\') sub.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t bs = sub.find('\\', start);
    std::string_view part = sub.substr(start, bs == std::string_view::npos ? sub.npos : bs - start);
    // Names that the text form cannot hold are refused before they reach the tree, so that a saved
    // file can be read again.
    if (!IsStorableKeyName(part)) return ERROR_BAD_PATHNAME;
    names->emplace_back(part);
    if (bs == std::string_view::npos) break;
    start = bs + 1;
  }
  return ERROR_SUCCESS;
}

// Without a buffer only the type and size are reported. With a buffer that is too small, the
// needed size comes back with ERROR_MORE_DATA and no bytes are copied.
LONG CopyData(DWORD t, const uint8_t* bytes, size_t n, DWORD* type, uint8_t* data,
              DWORD* data_size) {
  if (data && !data_size) return ERROR_INVALID_PARAMETER;
  if (type) *type = t;
  if (!data_size) return ERROR_SUCCESS;
  if (!data) {
    *data_size = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
  }
  if (*data_size < n) {
    *data_size = static_cast<DWORD>(n);
    return ERROR_MORE_DATA;
  }
  if (n) std::memcpy(data, bytes, n);
  *data_size = static_cast<DWORD>(n);
  return ERROR_SUCCESS;
}

LONG CopyName(const std::string& s, char* name, DWORD* name_size) {
  if (!name || !name_size) return ERROR_INVALID_PARAMETER;
  // The size counts the NUL on the way in but not on the way out: Run needs 4 and returns 3. When
  // the name does not fit, *name_size stays as it was.
  if (s.size() + 1 > *name_size) return ERROR_MORE_DATA;
  std::memcpy(name, s.data(), s.size());
  name[s.size()] = 0;
  *name_size = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}

std::string JoinPath(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += '\\';
    out += n;
  }
  return out;
}

}  // namespace

// The lock sits on a side file because each save puts a new file at path_, and a lock on the old
// one would no longer keep others out. lock_path_ reads the member, as the parameter has been
// moved from, so path_ must be declared before it.
Registry::Registry(std::string path) : path_(std::move(path)), lock_path_(path_ + ".lock") {}

// Gives callers a copy of the handle, which they can extend or change without touching handles_.
// Predefined roots are matched first and have no entry there.
LONG Registry::Resolve(HKEY key, Handle* out) const {
  const uint32_t k = static_cast<uint32_t>(key);
  *out = Handle{};
  out->sam = KEY_ALL_ACCESS;
  // Relies on a default Handle naming the kLocalMachine root, as does the HKEY_CLASSES_ROOT case
  // below.
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  if (key == HKEY_CURRENT_USER) {
    out->root = RegRoot::kCurrentUser;
    return ERROR_SUCCESS;
  }
  if (key == HKEY_USERS) {
    out->root = RegRoot::kUsers;
    return ERROR_SUCCESS;
  }
  if (key == HKEY_CURRENT_CONFIG) {
    out->root = RegRoot::kCurrentConfig;
    return ERROR_SUCCESS;
  }
  if (key == HKEY_CLASSES_ROOT) {
    out->path = {"Software", "Classes"};
    return ERROR_SUCCESS;
  }
  if (key == HKEY_DYN_DATA) {
    out->dyn = true;
    out->sam = KEY_READ;
    return ERROR_SUCCESS;
  }
  auto it = handles_.find(k);
  if (it == handles_.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

LONG Registry::Refresh() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      // A missing file counts as an empty registry. If the stamp already says so, the tree is left
      // alone, because a group may hold unsaved changes in it before the file first exists.
      if (!loaded_ || stamp_.size != -1) {
        tree_ = RegTree{};
        stamp_ = Stamp{};
        corrupt_ = false;
        loaded_ = true;
      }
      return ERROR_SUCCESS;
    }
    last_error_ = "cannot open " + path_ + ": " + std::strerror(errno);
    return ERROR_REGISTRY_IO_FAILED;
  }
  struct stat st;
  // Asks the open descriptor and not the path, so stamp and content belong to the same file even
  // if another process renames a new one into place meanwhile.
  if (::fstat(fd, &st) != 0) {
    last_error_ = "cannot read " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    return ERROR_REGISTRY_IO_FAILED;
  }
  Stamp s{st.st_dev, st.st_ino, st.st_size,
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  // An unchanged stamp keeps the tree as it is. The unsaved changes of a group depend on this,
  // since they exist only in tree_. A file known to be corrupt gives its error again without a
  // second parse.
  if (loaded_ && s == stamp_) {
    ::close(fd);
    return corrupt_ ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      last_error_ = "cannot read " + path_ + ": " + std::strerror(errno);
      ::close(fd);
      return ERROR_REGISTRY_IO_FAILED;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Parses into a separate tree, because a parse that fails may leave its tree half filled.
  RegTree fresh;
  std::string why;
  stamp_ = s;
  loaded_ = true;
  if (!ParseRegedit4(text, &fresh, &why)) {
    tree_ = RegTree{};
    // Refresh goes on failing until the file changes, and Modify stops at that error, so an
    // unreadable file is not overwritten with an empty tree.
    corrupt_ = true;
    last_error_ = path_ + ": " + why;
    return ERROR_REGISTRY_CORRUPT;
  }
  tree_ = std::move(fresh);
  corrupt_ = false;
  return ERROR_SUCCESS;
}

LONG Registry::Locate(const Handle& h, REGSAM need, RegKey** key) {
  // All the bits in need must be granted; a need of 0 passes with any rights.
  if ((h.sam & need) != need) return ERROR_ACCESS_DENIED;
  LONG r = Refresh();
  if (r != ERROR_SUCCESS) return r;
  *key = FindKey(tree_.Root(h.root), h.path);
  return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Runs change on the current tree and saves if it sets changed. The change must not fail after it
// has altered the tree, because on an error nothing here undoes the alteration.
template <typename Change>
LONG Registry::Modify(Change change) {
  std::unique_ptr<FileLock> lock;
  // A group already holds the lock; a second flock through another open file would conflict with
  // it.
  if (!group_lock_) {
    lock = std::make_unique<FileLock>(lock_path_, true);
    if (!lock->Held()) {
      last_error_ = lock->Error();
      return ERROR_REGISTRY_IO_FAILED;
    }
  }
  // Must come after the lock is taken: the change then applies to the latest saved state, and a
  // save made by another process just before is not lost.
  LONG r = Refresh();
  if (r != ERROR_SUCCESS) return r;
  bool changed = false;
  r = change(changed);
  if (r != ERROR_SUCCESS || !changed) return r;
  if (group_lock_) {
    group_changed_ = true;
    return ERROR_SUCCESS;
  }
  return Save();
}

LONG Registry::Save() {
  std::string why;
  if (!WriteFileAtomically(path_, FormatRegedit4(tree_), &why, save_hook_)) {
    last_error_ = why;
    loaded_ = false;  // the next call reads what is really on disk
    return ERROR_REGISTRY_IO_FAILED;
  }
  struct stat st;
  // Takes the stamp of the file just written, so that the next Refresh does not parse it again.
  // This relies on the lock still being held. If stat fails, the save still counts and only the
  // cached tree is given up.
  if (::stat(path_.c_str(), &st) != 0) {
    loaded_ = false;
    return ERROR_SUCCESS;
  }
  stamp_ = Stamp{st.st_dev, st.st_ino, st.st_size,
                 int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return ERROR_SUCCESS;
}

LONG Registry::BeginChanges() {
  if (group_lock_) return ERROR_INVALID_PARAMETER;
  auto lock = std::make_unique<FileLock>(lock_path_, true);
  if (!lock->Held()) {
    last_error_ = lock->Error();
    return ERROR_REGISTRY_IO_FAILED;
  }
  // On failure the local lock is released on return; group_lock_ is set only after the file could
  // be read.
  LONG r = Refresh();
  if (r != ERROR_SUCCESS) return r;
  group_lock_ = std::move(lock);
  group_changed_ = false;
  return ERROR_SUCCESS;
}

LONG Registry::CommitChanges() {
  if (!group_lock_) return ERROR_INVALID_PARAMETER;
  // Saves before the lock is released. The group ends even if the save fails, and its changes are
  // then dropped, as Save clears loaded_.
  LONG r = group_changed_ ? Save() : ERROR_SUCCESS;
  group_lock_.reset();
  group_changed_ = false;
  return r;
}

void Registry::AbortChanges() {
  if (group_changed_) loaded_ = false;  // read the file again: it never saw the changes
  group_lock_.reset();
  group_changed_ = false;
}

Registry::HKEY Registry::NewHandle(Handle h) {
  uint32_t id = next_handle_;
  next_handle_ += 4;
  handles_.emplace(id, std::move(h));
  return static_cast<HKEY>(id);
}

LONG Registry::RegOpenKeyEx(HKEY key, std::string_view sub_key, DWORD, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Handle base;
  LONG r = Resolve(key, &base);
  if (r != ERROR_SUCCESS) return r;
  std::vector<std::string> names;
  r = SplitSubKey(sub_key, &names);
  if (r != ERROR_SUCCESS) return r;
  if (base.dyn) return DynOpen(base, names, sam, result);
  RegKey* k;
  // Opening asks for no rights on the base handle. The rights in sam go into the new handle and
  // are checked when it is used.
  r = Locate(base, 0, &k);
  if (r == ERROR_KEY_DELETED && !handles_.count(static_cast<uint32_t>(key)))
    return ERROR_FILE_NOT_FOUND;  // HKEY_CLASSES_ROOT before its key exists
  if (r != ERROR_SUCCESS) return r;
  Handle h = base;
  h.sam = sam;
  for (const auto& n : names) {
    k = k->FindSubkey(n);
    if (!k) return ERROR_FILE_NOT_FOUND;
    // Keeps the spelling stored in the tree, not the caller's.
    h.path.push_back(k->name);
  }
  *result = NewHandle(std::move(h));
  return ERROR_SUCCESS;
}

LONG Registry::RegCreateKeyEx(HKEY key, std::string_view sub_key, DWORD, REGSAM sam, HKEY* result,
                              DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Handle base;
  LONG r = Resolve(key, &base);
  if (r != ERROR_SUCCESS) return r;
  if (base.dyn) return ERROR_ACCESS_DENIED;
  std::vector<std::string> names;
  r = SplitSubKey(sub_key, &names);
  if (r != ERROR_SUCCESS) return r;
  // The reader refuses deeper keys, so a single one saved here would make the whole file
  // unreadable.
  if (base.path.size() + names.size() > kMaxKeyDepth) return ERROR_BAD_PATHNAME;
  Handle h = base;
  h.sam = sam;
  bool created = false;
  r = Modify([&](bool& changed) {
    RegKey* k = FindKey(tree_.Root(base.root), base.path);
    if (!k) {
      // An empty path is always found, so k is null only for a deleted key behind an open handle
      // or for HKEY_CLASSES_ROOT itself.
      if (!base.path.empty() && handles_.count(static_cast<uint32_t>(key)))
        return ERROR_KEY_DELETED;
      // HKEY_CLASSES_ROOT before its key exists: make it along with the rest.
      k = &tree_.Root(base.root);
      // For .txt, names becomes Software, Classes, .txt, and h.path is emptied because the loop
      // fills it again from the root down.
      names.insert(names.begin(), base.path.begin(), base.path.end());
      h.path.clear();
    }
    for (const auto& n : names) {
      RegKey* sub = k->FindSubkey(n);
      if (!sub) {
        // base.sam is the same for each name, so a refusal comes before the first key is made and
        // leaves the tree unaltered, as Modify requires.
        if (!(base.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        sub = k->AddSubkey(n);
        changed = created = true;
      }
      k = sub;
      h.path.push_back(k->name);
    }
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  // One new key anywhere along the path is enough to report REG_CREATED_NEW_KEY.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(h));
  return ERROR_SUCCESS;
}

LONG Registry::RegQueryValueEx(HKEY key, std::string_view value_name, DWORD* type, uint8_t* data,
                               DWORD* data_size) {
  Handle h;
  LONG r = Resolve(key, &h);
  if (r != ERROR_SUCCESS) return r;
  if (h.dyn) return DynQuery(h, value_name, type, data, data_size);
  RegKey* k;
  r = Locate(h, KEY_QUERY_VALUE, &k);
  if (r != ERROR_SUCCESS) return r;
  RegValue* v = k->FindValue(value_name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(v->type, v->data.data(), v->data.size(), type, data, data_size);
}

LONG Registry::RegSetValueEx(HKEY key, std::string_view value_name, DWORD type, const uint8_t* data,
                             DWORD data_size) {
  Handle h;
  LONG r = Resolve(key, &h);
  if (r != ERROR_SUCCESS) return r;
  if (h.dyn) return ERROR_ACCESS_DENIED;
  if (!IsStorableValueName(value_name) || (!data && data_size)) return ERROR_INVALID_PARAMETER;
  if (!(h.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<uint8_t> bytes(data, data + data_size);
  return Modify([&](bool& changed) {
    RegKey* k = FindKey(tree_.Root(h.root), h.path);
    if (!k) return ERROR_KEY_DELETED;
    RegValue* v = k->FindValue(value_name);
    // Setting the same type and bytes again leaves changed false, so the file is not rewritten.
    if (v && v->type == type && v->data == bytes) return ERROR_SUCCESS;
    k->SetValue(value_name, type, std::move(bytes));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG Registry::RegDeleteValue(HKEY key, std::string_view value_name) {
  Handle h;
  LONG r = Resolve(key, &h);
  if (r != ERROR_SUCCESS) return r;
  if (h.dyn || !(h.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return Modify([&](bool& changed) {
    RegKey* k = FindKey(tree_.Root(h.root), h.path);
    if (!k) return ERROR_KEY_DELETED;
    if (!k->RemoveValue(value_name)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG Registry::RegDeleteKey(HKEY key, std::string_view sub_key) {
  Handle h;
  LONG r = Resolve(key, &h);
  if (r != ERROR_SUCCESS) return r;
  if (h.dyn) return ERROR_ACCESS_DENIED;
  std::vector<std::string> names;
  r = SplitSubKey(sub_key, &names);
  if (r != ERROR_SUCCESS) return r;
  // An empty path would mean the handle's own key, but removal works through the parent and needs
  // a name.
  if (names.empty()) return ERROR_BAD_PATHNAME;
  return Modify([&](bool& changed) {
    RegKey* k = FindKey(tree_.Root(h.root), h.path);
    if (!k) return ERROR_KEY_DELETED;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      k = k->FindSubkey(names[i]);
      if (!k) return ERROR_FILE_NOT_FOUND;
    }
    // Takes the whole subtree along. Handles opened on it stay in handles_ and get
    // ERROR_KEY_DELETED, unless a key is made at the same path again, which they then reach.
    if (!k->RemoveSubkey(names.back())) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG Registry::RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_size) {
  Handle h;
  LONG r = Resolve(key, &h);
  if (r != ERROR_SUCCESS) return r;
  if (h.dyn) return DynEnumKey(h, index, name, name_size);
  RegKey* k;
  r = Locate(h, KEY_ENUMERATE_SUB_KEYS, &k);
  if (r != ERROR_SUCCESS) return r;
  // The index is a position in the order of creation. Deleting a key moves the later ones down, so
  // a caller that deletes while counting up skips some.
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(k->subkeys[index]->name, name, name_size);
}

LONG Registry::RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD* type,
                            uint8_t* data, DWORD* data_size) {
  Handle h;
  LONG r = Resolve(key, &h);
  if (r != ERROR_SUCCESS) return r;
  if (h.dyn) return DynEnumValue(h, index, name, name_size, type, data, data_size);
  RegKey* k;
  r = Locate(h, KEY_QUERY_VALUE, &k);
  if (r != ERROR_SUCCESS) return r;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = k->values[index];
  r = CopyName(v.name, name, name_size);
  if (r != ERROR_SUCCESS) return r;
  return CopyData(v.type, v.data.data(), v.data.size(), type, data, data_size);
}

LONG Registry::RegCloseKey(HKEY key) {
  // Predefined roots lie from 0x80000000 up and have no entry in handles_, so closing one does
  // nothing and succeeds.
  if (static_cast<uint32_t>(key) >= 0x80000000u) return ERROR_SUCCESS;
  return handles_.erase(static_cast<uint32_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG Registry::RegFlushKey(HKEY key) {
  Handle h;
  // Only checks the handle: outside a group, a change is saved before its call returns, and a
  // group is written by CommitChanges.
  return Resolve(key, &h);
}

LONG Registry::QueryString(HKEY key, std::string_view value_name, std::string* out) {
  DWORD type = 0, size = 0;
  // The first call passes no buffer and gets only type and size. The second sets size anew, as the
  // value may have changed in between.
  LONG r = RegQueryValueEx(key, value_name, &type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  std::vector<uint8_t> buf(size);
  r = RegQueryValueEx(key, value_name, &type, buf.data(), &size);
  if (r != ERROR_SUCCESS) return r;
  buf.resize(size);
  out->assign(buf.begin(), buf.end());
  // The text ends at the first NUL, so 41 00 42 00 gives A; data without a NUL is taken whole.
  size_t nul = out->find('\0');
  if (nul != std::string::npos) out->resize(nul);
  return ERROR_SUCCESS;
}

LONG Registry::QueryDword(HKEY key, std::string_view value_name, DWORD* out) {
  uint8_t b[4];
  DWORD type = 0, size = 4;
  LONG r = RegQueryValueEx(key, value_name, &type, b, &size);
  // A value longer than 4 bytes shows up as ERROR_MORE_DATA and a shorter one as a size other than
  // 4; both become ERROR_INVALID_DATA.
  if (r == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
  if (r != ERROR_SUCCESS) return r;
  if (size != 4) return ERROR_INVALID_DATA;
  *out = b[0] | b[1] << 8 | b[2] << 16 | DWORD(b[3]) << 24;
  return ERROR_SUCCESS;
}

LONG Registry::SetString(HKEY key, std::string_view value_name, std::string_view text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return RegSetValueEx(key, value_name, REG_SZ, b.data(), static_cast<DWORD>(b.size()));
}

LONG Registry::SetDword(HKEY key, std::string_view value_name, DWORD v) {
  // Lowest byte first, as QueryDword reads it: 258 is stored as 02 01 00 00.
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return RegSetValueEx(key, value_name, REG_DWORD, b, 4);
}

LONG Registry::SetBinary(HKEY key, std::string_view value_name, const std::vector<uint8_t>& bytes) {
  return RegSetValueEx(key, value_name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG Registry::EnumKey(HKEY key, DWORD index, std::string* name) {
  // Holds a name of up to 255 characters and its NUL; a longer one gives ERROR_MORE_DATA and
  // leaves *name alone.
  char buf[256];
  DWORD size = sizeof buf;
  LONG r = RegEnumKeyEx(key, index, buf, &size);
  if (r == ERROR_SUCCESS) name->assign(buf, size);
  return r;
}

LONG Registry::DynOpen(const Handle& base, const std::vector<std::string>& sub, REGSAM sam,
                       HKEY* result) {
  Handle h = base;
  h.path.insert(h.path.end(), sub.begin(), sub.end());
  // Rights beyond KEY_READ are dropped without an error, so a caller that asks for full access
  // still gets a handle.
  h.sam = sam & KEY_READ;
  // The root has an empty path and opens without asking the source, but a source must be set.
  if (!dyn_ || (!h.path.empty() && !dyn_->HasKey(JoinPath(h.path)))) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(std::move(h));
  return ERROR_SUCCESS;
}

LONG Registry::DynQuery(const Handle& h, std::string_view name, DWORD* type, uint8_t* data,
                        DWORD* data_size) {
  if (!(h.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  DWORD t = 0;
  std::vector<uint8_t> bytes;
  if (!dyn_ || !dyn_->QueryValue(JoinPath(h.path), std::string(name), &t, &bytes))
    return ERROR_FILE_NOT_FOUND;
  return CopyData(t, bytes.data(), bytes.size(), type, data, data_size);
}

LONG Registry::DynEnumKey(const Handle& h, DWORD index, char* name, DWORD* name_size) {
  if (!(h.sam & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (!dyn_) return ERROR_NO_MORE_ITEMS;
  // The list is fetched again for each index, so positions hold only while the source reports the
  // same names in the same order.
  auto keys = dyn_->SubKeys(JoinPath(h.path));
  if (index >= keys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(keys[index], name, name_size);
}

LONG Registry::DynEnumValue(const Handle& h, DWORD index, char* name, DWORD* name_size, DWORD* type,
                            uint8_t* data, DWORD* data_size) {
  if (!(h.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!dyn_) return ERROR_NO_MORE_ITEMS;
  auto names = dyn_->ValueNames(JoinPath(h.path));
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  LONG r = CopyName(names[index], name, name_size);
  if (r != ERROR_SUCCESS) return r;
  // The value is computed only now; if it has vanished since the names were listed, the result is
  // ERROR_FILE_NOT_FOUND.
  return DynQuery(h, names[index], type, data, data_size);
}

}  // namespace sorbek::platform
