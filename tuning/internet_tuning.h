#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/registry/registry.h"

namespace sorbek::tuning {

// Registry keys of the TCP/IP stack and the browser (all under HKEY_LOCAL_MACHINE).
inline constexpr const char* kNetTransKey = "System\\CurrentControlSet\\Services\\Class\\NetTrans";
inline constexpr const char* kIcSharingKey =
    "System\\CurrentControlSet\\ICSharing\\Settings\\General";
inline constexpr const char* kMstcpKey = "System\\CurrentControlSet\\Services\\VxD\\MSTCP";
inline constexpr const char* kMstcpParametersKey =
    "System\\CurrentControlSet\\Services\\VxD\\MSTCPParameters";
inline constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One TCP/IP instance: its subkey of the NetTrans class key and its MaxMTU (0: none).
struct NetTransEntry {
  std::string subkey;
  uint32_t mtu = 0;
};

// The TCP/IP instances of the machine, in subkey order.
std::vector<NetTransEntry> GetNetTrans(platform::Registry& reg);

// The class bit of an MTU: 576 -> 1, 1492 -> 2, 1500 -> 4, none -> 0, any other -> 8.
int ProfileClass(uint32_t mtu);

// Windows 98 Second Edition keeps a copy of the MTU for connection sharing.
bool IsWindows98SecondEdition(const platform::VersionInfo& v);

// The two lines of the page that describe the machine's current settings.
struct ConnectionProfile {
  int classes = 0;         // the OR of the instances' classes, after the window check
  std::string connection;  // "Your connection settings are ..."
  std::string browser;     // the browser line
  bool extra_connections = false;
};
ConnectionProfile ShowConnectionProfile(platform::Registry& reg, const platform::VersionInfo& v);

// The page's check boxes `TuneChk(2)` to `TuneChk(7)`: 2 cable/DSL, 3 PPPoE, 4 dial-up,
// 5 restore the connection defaults, 6 more browser connections, 7 restore the browser.
struct InternetChoice {
  std::array<bool, 8> box{};  // indices 2..7 are used
  // A click that leaves box `index` checked clears the boxes it excludes.
  void Check(int index);
};

enum class TuneResult {
  kDone,
  kNothingDone,    // no box asked for anything
  kRegistryError,  // the change could not be saved; nothing was changed
};

// Writes the chosen profile as one change of the registry.
TuneResult ApplyInternetTuning(platform::Registry& reg, const std::vector<NetTransEntry>& instances,
                               const InternetChoice& choice, const platform::VersionInfo& v);

}  // namespace sorbek::tuning
