// tune internet | system | show: the tuneup pages' settings of a machine.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "platform/default_machine/default_machine.h"
#include "platform/fatfs/file_system.h"
#include "platform/ini/fatfs_ini_store.h"
#include "platform/machine.h"
#include "platform/registry/registry.h"
#include "tuning/internet_tuning.h"
#include "tuning/system_tuning.h"

namespace sorbek::cli {

namespace {

using namespace platform::win32;

constexpr const char* kRestartNote =
    "You must restart your computer before the new settings will take effect.\n"
    "(sorbek-cli machine restart restarts the machine.)\n";

// A machine with its registry and SYSTEM.INI, ready for the tuning functions.
struct TuningMachine {
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::FileSystem> fs;
  std::unique_ptr<platform::FatFsIniStore> store;
  std::unique_ptr<platform::ProfileStrings> profiles;
  tuning::SystemIni ini;
};

bool OpenMachine(const Args& args, TuningMachine* m) {
  std::string error;
  std::string folder = args.Get("machine");
  if (folder.empty()) folder = platform::EnsureDefaultMachine(&error);
  if (!folder.empty()) m->machine = platform::Machine::Load(folder, &error);
  if (!m->machine) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return false;
  }
  m->registry = std::make_unique<platform::Registry>(m->machine->Folder() + "/registry.reg");
  m->fs = std::make_unique<platform::FileSystem>(*m->machine);
  m->store = std::make_unique<platform::FatFsIniStore>(*m->fs);
  m->profiles = std::make_unique<platform::ProfileStrings>(*m->store, m->machine->WindowsDir());
  m->ini = {m->profiles.get(), m->machine->WindowsDir() + "\\SYSTEM.INI"};
  return true;
}

int RegistryError(const TuningMachine& m) {
  if (!m.registry->LastErrorText().empty())
    std::cerr << "sorbek-cli: " << m.registry->LastErrorText() << "\n";
  std::cerr << "Error accessing registry\n";
  return kExitFailed;
}

// A value as the registry holds it: "name = "text"" or "name = 16 (4-byte number)", or
// "name deleted" when it is not there.
std::string Describe(platform::Registry& reg, const std::string& key, const std::string& name) {
  HKEY k{};
  std::string shown = "HKLM\\" + key + "\\" + (name.empty() ? "(default)" : name);
  if (reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
    return shown + ": no such key, left alone";
  DWORD type = 0;
  std::string text;
  DWORD number = 0;
  std::string out;
  if (reg.RegQueryValueEx(k, name, &type, nullptr, nullptr) != ERROR_SUCCESS)
    out = shown + " deleted";
  else if (type == REG_SZ && reg.QueryString(k, name, &text) == ERROR_SUCCESS)
    out = shown + " = \"" + text + "\"";
  else if (reg.QueryDword(k, name, &number) == ERROR_SUCCESS)
    out = shown + " = " + std::to_string(number) + (type == REG_DWORD ? " (DWORD)" : " (binary)");
  reg.RegCloseKey(k);
  return out;
}

int Internet(const Args& args) {
  if (!args.Has("connection") && !args.Has("browser-connections")) {
    std::cerr << "sorbek-cli: tune internet: give --connection or --browser-connections\n";
    return kExitUsage;
  }
  TuningMachine m;
  if (!OpenMachine(args, &m)) return kExitFailed;
  tuning::InternetChoice choice;
  const std::string connection = args.Get("connection");
  if (connection == "cable") choice.Check(2);
  if (connection == "pppoe") choice.Check(3);
  if (connection == "dialup") choice.Check(4);
  if (connection == "default") choice.Check(5);
  const std::string browser = args.Get("browser-connections");
  if (browser == "more") choice.Check(6);
  if (browser == "default") choice.Check(7);
  const auto instances = tuning::GetNetTrans(*m.registry);
  if (!m.registry->LastErrorText().empty()) return RegistryError(m);
  switch (tuning::ApplyInternetTuning(*m.registry, instances, choice, m.machine->Version())) {
    case tuning::TuneResult::kNothingDone:
      std::cout << "Nothing done\n";
      return kExitFailed;
    case tuning::TuneResult::kRegistryError:
      return RegistryError(m);
    case tuning::TuneResult::kDone:
      break;
  }
  if (!connection.empty()) {
    for (const auto& e : instances)
      std::cout << Describe(*m.registry, std::string(tuning::kNetTransKey) + "\\" + e.subkey,
                            "MaxMTU")
                << "\n";
    if (tuning::IsWindows98SecondEdition(m.machine->Version()))
      std::cout << Describe(*m.registry, tuning::kIcSharingKey, "internetMTU") << "\n";
    for (const char* name : {"DefaultRcvWindow", "DefaultTTL", "PMTUDiscovery",
                             "PMTUBlackHoleDetect", "Tcp1323Opts", "SackOpts"})
      std::cout << Describe(*m.registry, tuning::kMstcpKey, name) << "\n";
    std::cout << Describe(*m.registry, tuning::kMstcpParametersKey, "MaxDupAcks") << "\n";
  }
  if (!browser.empty())
    for (const char* name : {"MaxConnectionsPer1_0Server", "MaxConnectionsPerServer"})
      std::cout << Describe(*m.registry, tuning::kInternetSettingsKey, name) << "\n";
  const auto profile = tuning::ShowConnectionProfile(*m.registry, m.machine->Version());
  std::cout << profile.connection << "\n" << profile.browser << "\n" << kRestartNote;
  return kExitOk;
}

int System(const Args& args) {
  if (!args.Has("cache") && !args.Has("conservative-swap") && !args.Has("fast-dll-unload")) {
    std::cerr << "sorbek-cli: tune system: give --cache, --conservative-swap or "
                 "--fast-dll-unload\n";
    return kExitUsage;
  }
  const std::string cache = args.Get("cache");
  if ((args.Has("names") || args.Has("paths")) && cache != "custom") {
    std::cerr << "sorbek-cli: tune system: --names and --paths go with --cache custom\n";
    return kExitUsage;
  }
  TuningMachine m;
  if (!OpenMachine(args, &m)) return kExitFailed;
  tuning::SystemTuning t;
  if (!tuning::ShowSystemTuning(*m.registry, m.ini, m.machine->Version(), true, &t))
    return RegistryError(m);
  if (args.Has("conservative-swap")) {
    if (!t.conservative_swap_allowed) {
      std::cerr << "sorbek-cli: conservative swap file use needs Windows 98 or later\n";
      return kExitFailed;
    }
    t.conservative_swap = args.Get("conservative-swap") == "on";
  }
  if (args.Has("fast-dll-unload")) t.unload_dlls = args.Get("fast-dll-unload") == "on";
  const int index = cache == "custom"    ? tuning::kCustom
                    : cache == "desktop" ? tuning::kDesktop
                    : cache == "mobile"  ? tuning::kMobile
                    : cache == "server"  ? tuning::kServer
                                         : t.selected;
  if (index != t.selected || cache == "custom") tuning::SelectCacheProfile(*m.registry, index, &t);
  if (args.Has("names")) t.names_text = args.Get("names");
  if (args.Has("paths")) t.paths_text = args.Get("paths");
  switch (tuning::ApplySystemTuning(*m.registry, m.ini, &t)) {
    case tuning::SystemApplyResult::kRegistryError:
      return RegistryError(m);
    case tuning::SystemApplyResult::kOutOfRange:  // the option checks keep sizes in range
    case tuning::SystemApplyResult::kEmptyName:
      std::cout << "No cache profile is in force; the cache sizes were left alone.\n";
      return kExitFailed;
    case tuning::SystemApplyResult::kDone:
      break;
  }
  std::cout << Describe(*m.registry, tuning::kUnloadDllKey, "") << "\n";
  const std::string swap =
      m.profiles->GetString(tuning::kSwapSection, tuning::kConservativeSwapEntry, "", m.ini.file);
  std::cout << m.ini.file << " [" << tuning::kSwapSection << "] " << tuning::kConservativeSwapEntry
            << (swap.empty() ? " removed" : "=" + swap) << "\n";
  const std::string tpl = std::string(tuning::kTemplatesKey) + "\\" + t.SelectedName();
  if (t.numbers_editable) {
    std::cout << Describe(*m.registry, tpl, "NameCache") << "\n";
    std::cout << Describe(*m.registry, tpl, "PathCache") << "\n";
  }
  std::cout << Describe(*m.registry, tuning::kTemplatesKey, "") << "\n" << kRestartNote;
  return kExitOk;
}

int Show(const Args& args) {
  TuningMachine m;
  if (!OpenMachine(args, &m)) return kExitFailed;
  const auto instances = tuning::GetNetTrans(*m.registry);
  const auto profile = tuning::ShowConnectionProfile(*m.registry, m.machine->Version());
  tuning::SystemTuning t;
  if (!tuning::ShowSystemTuning(*m.registry, m.ini, m.machine->Version(), false, &t))
    return RegistryError(m);
  if (args.Has("json")) {
    Json j = JsonHeader("tune show", nullptr);
    j["machine"] = m.machine->Folder();
    auto& net = j["internet"];
    net["connection"] = profile.connection;
    net["profile_classes"] = profile.classes;
    net["instances"] = Json::array();
    for (const auto& e : instances)
      net["instances"].push_back({{"subkey", e.subkey}, {"max_mtu", e.mtu ? Json(e.mtu) : Json()}});
    net["browser"] = profile.browser;
    net["additional_browser_connections"] = profile.extra_connections;
    auto& sys = j["system"];
    auto number_or_null = [](const std::string& text) {
      return text.empty() ? Json(nullptr) : Json(std::stoll(text));
    };
    sys["cache_profile"] = t.SelectedName().empty() ? Json(nullptr) : Json(t.SelectedName());
    sys["file_names"] = number_or_null(t.names_text);
    sys["paths"] = number_or_null(t.paths_text);
    sys["conservative_swap"] = t.conservative_swap;
    sys["fast_dll_unload"] = t.unload_dlls;
    PrintJson(j);
    return kExitOk;
  }
  std::cout << "Internet\n  " << profile.connection << "\n";
  for (const auto& e : instances)
    std::cout << "  TCP/IP instance " << e.subkey << ": MaxMTU "
              << (e.mtu ? std::to_string(e.mtu) : std::string("not set")) << "\n";
  std::cout << "  " << profile.browser << "\n";
  std::cout << "System\n  File-system cache profile: "
            << (t.SelectedName().empty() ? std::string("none") : t.SelectedName());
  if (!t.names_text.empty())
    std::cout << " (" << t.names_text << " file names, " << t.paths_text << " paths)";
  std::cout << "\n  Conservative swap file use: " << (t.conservative_swap ? "on" : "off")
            << (t.conservative_swap_allowed ? "" : " (needs Windows 98 or later)") << "\n";
  std::cout << "  Unload unused DLLs faster: " << (t.unload_dlls ? "on" : "off") << "\n";
  return kExitOk;
}

OptionSpec MachineOnly() {
  return MachineOption("the machine folder (default: the default machine)");
}

}  // namespace

CommandSpec TuneInternetCommand() {
  CommandSpec c;
  c.name = "tune internet";
  c.summary = "tune the machine's TCP/IP stack and browser connections";
  c.description =
      "Writes the internet tuneup's values into the machine's registry as one change:\n"
      "--connection cable (MTU 1500), pppoe (1492), dialup (576) sets MaxMTU of every\n"
      "TCP/IP instance and the MSTCP receive window, TTL and options; default deletes\n"
      "them. --browser-connections more lets the browser open 16/8 connections per\n"
      "server; default deletes those values. The new values are printed; they take\n"
      "effect when the machine restarts.";
  c.options = {MachineOnly(),
               {"connection", OptionKind::kValue, "TYPE", "cable, pppoe, dialup or default",
                OneOf({"cable", "pppoe", "dialup", "default"})},
               {"browser-connections", OptionKind::kValue, "HOW", "more or default",
                OneOf({"more", "default"})}};
  c.run = Internet;
  return c;
}

CommandSpec TuneSystemCommand() {
  CommandSpec c;
  c.name = "tune system";
  c.summary = "tune the file-system cache, swap file use and DLL unloading";
  c.description =
      "Writes the system tuneup's values: --cache picks the file-system cache profile in\n"
      "force (desktop, mobile and server are Windows' own templates; custom takes\n"
      "--names N, 337 to 2729 file names, and --paths N, 16 to 64 paths);\n"
      "--conservative-swap on|off sets ConservativeSwapfileUsage in SYSTEM.INI [386Enh];\n"
      "--fast-dll-unload on|off sets AlwaysUnloadDll. What is not named stays as it is.\n"
      "The registry and SYSTEM.INI change together or not at all.";
  c.options = {MachineOnly(),
               {"cache", OptionKind::kValue, "PROFILE", "desktop, mobile, server or custom",
                OneOf({"desktop", "mobile", "server", "custom"})},
               {"names", OptionKind::kValue, "N", "file names kept by the custom profile",
                NumberFrom(tuning::kNamesMin, tuning::kNamesMax, "takes a number of file names")},
               {"paths", OptionKind::kValue, "N", "paths kept by the custom profile",
                NumberFrom(tuning::kPathsMin, tuning::kPathsMax, "takes a number of paths")},
               {"conservative-swap", OptionKind::kValue, "on|off",
                "use the swap file only when needed", OneOf({"on", "off"})},
               {"fast-dll-unload", OptionKind::kValue, "on|off", "unload unused DLLs at once",
                OneOf({"on", "off"})}};
  c.run = System;
  return c;
}

CommandSpec TuneShowCommand() {
  CommandSpec c;
  c.name = "tune show";
  c.summary = "describe the machine's current tuning";
  c.description =
      "Prints the connection profile and browser line of the internet tuneup, and the\n"
      "file-system cache profile, swap file and DLL settings of the system tuneup.";
  c.options = {MachineOnly(), JsonOption()};
  c.run = Show;
  return c;
}

}  // namespace sorbek::cli
