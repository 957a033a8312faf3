/*
 * Reads and writes the registry values that tune Windows for one kind of internet connection and
 * for more browser connections. For reading, each MTU found becomes a class bit and the joined
 * bits pick the line shown; GetNetTrans supplies the TCP/IP instances for this, and its list is
 * also what the apply writes to. For writing, the check boxes become one MTU or a restore, and the
 * changes are made between BeginChanges and CommitChanges, so that a failure drops them together.
 */
#include "tuning/internet_tuning.h"

#include <cstdlib>

namespace sorbek::tuning {

using namespace platform::win32;

namespace {

// Text that does not start with a number gives 0, which counts as no MTU.
uint32_t NumberOf(const std::string& text) {
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// A key opened for `sam`, closed when the object goes; `ok` false when it did not open.
class Key {
 public:
  Key(platform::Registry& reg, HKEY root, const std::string& path, REGSAM sam) : reg_(reg) {
    ok_ = reg.RegOpenKeyEx(root, path, 0, sam, &key_) == ERROR_SUCCESS;
  }
  ~Key() {
    if (ok_) reg_.RegCloseKey(key_);
  }
  // A copy would close the same key twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool ok() const { return ok_; }
  HKEY get() const { return key_; }

 private:
  // Needed again in the destructor, so the registry must outlive the Key.
  platform::Registry& reg_;
  HKEY key_{};
  bool ok_ = false;
};

}  // namespace

std::vector<NetTransEntry> GetNetTrans(platform::Registry& reg) {
  std::vector<NetTransEntry> out;
  Key classes(reg, HKEY_LOCAL_MACHINE, kNetTransKey, KEY_READ);
  // An empty list can mean no TCP/IP instance or a key that did not open; the caller cannot tell
  // which.
  if (!classes.ok()) return out;
  std::string name;
  for (DWORD i = 0; reg.EnumKey(classes.get(), i, &name) == ERROR_SUCCESS; ++i) {
    Key sub(reg, classes.get(), name, KEY_READ);
    if (!sub.ok()) continue;
    // The 0 stays when no MaxMTU is stored, and ProfileClass takes it for the Windows default.
    NetTransEntry entry{name, 0};
    bool tcpip = false;
    std::string text;
    if (reg.QueryString(sub.get(), "DriverDesc", &text) == ERROR_SUCCESS && text == "TCP/IP")
      tcpip = true;
    if (reg.QueryString(sub.get(), "MaxMTU", &text) == ERROR_SUCCESS) entry.mtu = NumberOf(text);
    // Only TCP/IP instances count; another transport's MTU never stands for one of them.
    if (tcpip) out.push_back(entry);
  }
  return out;
}

// Known MTUs have a bit each, so the classes of several instances can be joined with |. 1500 and
// 1492 give 4 | 2 = 6, which has no line and shows as Custom, while 0 adds nothing.
int ProfileClass(uint32_t mtu) {
  switch (mtu) {
    case 0:
      return 0;
    case 576:
      return 1;
    case 1492:
      return 2;
    case 1500:
      return 4;
    default:
      return 8;
  }
}

bool IsWindows98SecondEdition(const platform::VersionInfo& v) {
  return v.major == 4 && v.minor == 10 && v.build == 2222;
}

ConnectionProfile ShowConnectionProfile(platform::Registry& reg, const platform::VersionInfo& v) {
  ConnectionProfile p;
  const std::vector<NetTransEntry> instances = GetNetTrans(reg);
  for (const auto& e : instances) p.classes |= ProfileClass(e.mtu);
  std::string text;
  if (IsWindows98SecondEdition(v)) {
    Key ics(reg, HKEY_LOCAL_MACHINE, kIcSharingKey, KEY_READ);
    if (ics.ok() && reg.QueryString(ics.get(), "internetMTU", &text) == ERROR_SUCCESS)
      p.classes |= ProfileClass(NumberOf(text));
  }
  // Below 3 are the default, dial-up and PPPoE. Class 4 skips the window test, and the rest are
  // Custom already.
  if (p.classes < 3) {
    // A receive window that is no whole number of segments was set by hand.
    Key mstcp(reg, HKEY_LOCAL_MACHINE, kMstcpKey, KEY_READ);
    if (mstcp.ok() && reg.QueryString(mstcp.get(), "DefaultRcvWindow", &text) == ERROR_SUCCESS) {
      const uint32_t first_mtu = instances.empty() ? 0 : instances.front().mtu;
      // Without an MTU the segment is -40; only its size matters for the remainder.
      const int64_t segment = std::llabs(int64_t(first_mtu) - 40);
      const int64_t window = NumberOf(text);
      // The zero test comes first because a remainder by 0 is undefined. Without an MTU the size
      // is 40, and a window of 8192 leaves 32, so it counts as Custom.
      if (segment == 0 || window % segment != 0) p.classes = 8;
    }
  }
  const char* what = "Custom.";
  switch (p.classes) {
    case 0:
      what = "the Windows default.";
      break;
    case 1:
      what = "for dial-up.";
      break;
    case 2:
      what = "for DSL using PPPoE.";
      break;
    case 4:
      what = "for Cable/DSL.";
      break;
  }
  p.connection = std::string("Your connection settings are ") + what;

  DWORD n = 0;
  Key browser(reg, HKEY_LOCAL_MACHINE, kInternetSettingsKey, KEY_READ);
  DWORD value = 0;
  if (browser.ok() &&
      reg.QueryDword(browser.get(), "MaxConnectionsPer1_0Server", &value) == ERROR_SUCCESS &&
      value >= 3) {
    // The second value replaces the first when it can be read, so 16 followed by 2 shows the
    // default. With the first below 3 it is not read at all.
    n = value;
    if (reg.QueryDword(browser.get(), "MaxConnectionsPerServer", &value) == ERROR_SUCCESS)
      n = value;
  }
  p.extra_connections = n >= 3;
  p.browser = p.extra_connections ? "Additional browser connections are enabled."
                                  : "Your browser is set to the Windows default.";
  return p;
}

void InternetChoice::Check(int index) {
  if (index < 2 || index > 7) return;
  box[index] = true;
  // 2, 3 and 4 exclude each other, as do 5 and 6. 5 leaves 2 to 4 checked and 7 clears nothing, so
  // ApplyInternetTuning has to rank the boxes.
  switch (index) {
    case 2:
      box[3] = box[4] = false;
      break;
    case 3:
      box[2] = box[4] = false;
      break;
    case 4:
      box[2] = box[3] = false;
      break;
    case 5:
      box[6] = false;
      break;
    case 6:
      box[5] = false;
      break;
  }
}

TuneResult ApplyInternetTuning(platform::Registry& reg, const std::vector<NetTransEntry>& instances,
                               const InternetChoice& choice, const platform::VersionInfo& v) {
  std::string mtu;
  bool restore = false;
  if (choice.box[2])
    mtu = "1500";
  else if (choice.box[3])
    mtu = "1492";
  else if (choice.box[4])
    mtu = "576";
  else if (choice.box[5]) {
    // This number is not written. It only has to be non-empty, so that the connection block below
    // runs and deletes the values.
    mtu = "576";
    restore = true;
  }
  // Equal means neither or both. If a connection box is checked as well, both counts as 6, since
  // `remove` is then false.
  if (mtu.empty() && choice.box[6] == choice.box[7]) return TuneResult::kNothingDone;

  // From here on the function must end in AbortChanges or CommitChanges, so errors are gathered in
  // `failed` instead of returning at once.
  if (reg.BeginChanges() != ERROR_SUCCESS) return TuneResult::kRegistryError;
  bool failed = false;
  auto set_string = [&](const Key& k, const char* name, const std::string& value) {
    LONG r = restore ? reg.RegDeleteValue(k.get(), name) : reg.SetString(k.get(), name, value);
    // Deleting a value that is not there is what a restore wants, so not found is no failure.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) failed = true;
  };
  // Takes its own `remove` because the browser choice does not depend on `restore`.
  auto set_or_delete_dword = [&](const Key& k, const char* name, DWORD value, bool remove) {
    LONG r = remove ? reg.RegDeleteValue(k.get(), name) : reg.SetDword(k.get(), name, value);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) failed = true;
  };

  // Keys that do not open are passed over: the machine has no such part.
  if (!mtu.empty()) {
    for (const auto& e : instances) {
      Key k(reg, HKEY_LOCAL_MACHINE, std::string(kNetTransKey) + "\\" + e.subkey, KEY_ALL_ACCESS);
      if (k.ok()) set_string(k, "MaxMTU", mtu);
    }
    if (IsWindows98SecondEdition(v)) {
      Key k(reg, HKEY_LOCAL_MACHINE, kIcSharingKey, KEY_ALL_ACCESS);
      if (k.ok()) set_string(k, "internetMTU", mtu);
    }
    Key mstcp(reg, HKEY_LOCAL_MACHINE, kMstcpKey, KEY_ALL_ACCESS);
    if (mstcp.ok()) {
      // For 1500 this is 1460 * 44 = 64240, below 65535, the largest TCP window without scaling.
      // Whole segments also pass the remainder test in ShowConnectionProfile.
      set_string(mstcp, "DefaultRcvWindow", std::to_string((NumberOf(mtu) - 40) * 44));
      set_string(mstcp, "DefaultTTL", "64");
      set_string(mstcp, "PMTUDiscovery", "0");
      set_string(mstcp, "PMTUBlackHoleDetect", "0");
      set_string(mstcp, "Tcp1323Opts", "0");
      set_string(mstcp, "SackOpts", "1");
    }
    Key params(reg, HKEY_LOCAL_MACHINE, kMstcpParametersKey, KEY_ALL_ACCESS);
    if (params.ok()) set_or_delete_dword(params, "MaxDupAcks", 3, restore);
  }
  if (choice.box[6] || choice.box[7]) {
    Key browser(reg, HKEY_LOCAL_MACHINE, kInternetSettingsKey, KEY_ALL_ACCESS);
    if (browser.ok()) {
      const bool remove = !choice.box[6];
      set_or_delete_dword(browser, "MaxConnectionsPer1_0Server", 16, remove);
      set_or_delete_dword(browser, "MaxConnectionsPerServer", 8, remove);
    }
  }
  // The Key objects lived in the blocks above, so their keys are closed before the changes are
  // dropped or saved.
  if (failed) {
    reg.AbortChanges();
    return TuneResult::kRegistryError;
  }
  return reg.CommitChanges() == ERROR_SUCCESS ? TuneResult::kDone : TuneResult::kRegistryError;
}

}  // namespace sorbek::tuning
