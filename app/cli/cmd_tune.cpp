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

// Ends the output of both changing commands, Internet and System, when they succeed.
constexpr const char* kRestartNote =
    "You must restart your computer before the new settings will take effect.\n"
    "(sorbek-cli machine restart restarts the machine.)\n";

// A machine with its registry and SYSTEM.INI, ready for the tuning functions.
struct TuningMachine {
  // Each member from fs on is built on the one before it, and the reverse order of destruction
  // takes them down safely. Keep the order when adding a member.
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<platform::FileSystem> fs;
  std::unique_ptr<platform::FatFsIniStore> store;
  std::unique_ptr<platform::ProfileStrings> profiles;
  // Holds a plain pointer to profiles, so it may only be used while this struct lives.
  tuning::SystemIni ini;
};

// `error` null: a failure is printed; else it is handed back.
bool OpenMachine(const Args& args, TuningMachine* m, std::string* error_out = nullptr) {
  std::string error;
  std::string folder = args.Get("machine");
  if (folder.empty()) folder = platform::EnsureDefaultMachine(&error);
  if (!folder.empty()) m->machine = platform::Machine::Load(folder, &error);
  // Covers both a default machine that could not be provided and a folder that did not load; error
  // holds the reason in either case.
  if (!m->machine) {
    if (error_out)
      *error_out = error;
    else
      std::cerr << "sorbek-cli: " << error << "\n";
    return false;
  }
  // From here on every object needs a loaded machine, which is why the failure has been dealt with
  // first.
  m->registry = std::make_unique<platform::Registry>(m->machine->Folder() + "/registry.reg");
  m->fs = std::make_unique<platform::FileSystem>(*m->machine);
  m->store = std::make_unique<platform::FatFsIniStore>(*m->fs);
  m->profiles = std::make_unique<platform::ProfileStrings>(*m->store, m->machine->WindowsDir());
  m->ini = {m->profiles.get(), m->machine->WindowsDir() + "\\SYSTEM.INI"};
  return true;
}

// Prints the registry's own text when there is one, then the general line. It returns the exit
// code so that a caller can report and leave in one statement.
int RegistryError(const TuningMachine& m) {
  if (!m.registry->LastErrorText().empty())
    std::cerr << "sorbek-cli: " << m.registry->LastErrorText() << "\n";
  std::cerr << "Error accessing registry\n";
  return kExitFailed;
}

// A value as the registry holds it: "= "text"", "= 16 (DWORD)", or empty when it is not
// there; `key_found` tells whether its key is.
std::string ValueText(platform::Registry& reg, const std::string& key, const std::string& name,
                      bool* key_found) {
  HKEY k{};
  *key_found = reg.RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS;
  // An empty result has two meanings: no such key, or a key without this value. Only key_found
  // tells them apart.
  if (!*key_found) return "";
  DWORD type = 0;
  std::string text;
  DWORD number = 0;
  std::string out;
  // Asked without a data buffer, the call yields just the type and whether the value exists. A
  // value that exists but holds an empty string gives a pair of quotes after the equals sign, so
  // it is not mistaken for a missing one.
  if (reg.RegQueryValueEx(k, name, &type, nullptr, nullptr) != ERROR_SUCCESS)
    out = "";
  else if (type == REG_SZ && reg.QueryString(k, name, &text) == ERROR_SUCCESS)
    out = "= \"" + text + "\"";
  else if (reg.QueryDword(k, name, &number) == ERROR_SUCCESS)
    out = "= " + std::to_string(number) + (type == REG_DWORD ? " (DWORD)" : " (binary)");
  else
    out = "= (" + std::to_string(type) + ", data of another form)";
  // Each way past the successful open comes through here, so the key is closed once. A return
  // added above would leave it open.
  reg.RegCloseKey(k);
  return out;
}

// The values a change may touch, read before it; `Report` then says what became of each.
class ValueReport {
 public:
  void Add(platform::Registry& reg, const std::string& key, const std::string& name) {
    // Not kept, because the change may create the key; Report asks again.
    bool found = false;
    entries_.push_back({key, name, ValueText(reg, key, name, &found)});
  }
  // Compares the text from before with the text now. If MaxMTU was not set and now holds the
  // string 1500, the line ends in = "1500"; if it held that and is gone, in deleted; if both are
  // alike, in unchanged or not set.
  void Report(platform::Registry& reg) const {
    for (const Entry& e : entries_) {
      bool key_found = false;
      const std::string now = ValueText(reg, e.key, e.name, &key_found);
      // An empty name stands for the key's default value and is shown as such.
      std::string line = "HKLM\\" + e.key + "\\" + (e.name.empty() ? "(default)" : e.name);
      if (!key_found)
        line += ": no such key, left alone";
      else if (now == e.before)
        line += now.empty() ? " not set, left alone" : " " + now + " (unchanged)";
      else if (now.empty())
        line += " deleted";
      else
        line += " " + now;
      std::cout << line << "\n";
    }
  }

 private:
  // The value is kept in its printed form, type included, so a string 16 that becomes a DWORD 16
  // counts as changed.
  struct Entry {
    std::string key, name, before;
  };
  std::vector<Entry> entries_;
};

// Checks the options, ticks the matching boxes in choice, notes the present values, applies the
// change and prints what became of each value. The notes must be taken before ApplyInternetTuning,
// or old and new would always look alike.
int Internet(const Args& args) {
  if (!args.Has("connection") && !args.Has("browser-connections")) {
    std::cerr << "sorbek-cli: tune internet: give --connection or --browser-connections\n";
    return kExitUsage;
  }
  // An option that was not given is taken as empty text, which matches none of the names below and
  // so ticks no box.
  const std::string connection = args.Get("connection");
  const std::string browser = args.Get("browser-connections");
  // The page's boxes: restoring the connection's defaults and more browser connections
  // exclude each other, and one would be dropped.
  if (connection == "default" && browser == "more") {
    std::cerr << "sorbek-cli: tune internet: --connection default and --browser-connections "
                 "more exclude each other; run them one after the other\n";
    return kExitUsage;
  }
  TuningMachine m;
  if (!OpenMachine(args, &m)) return kExitFailed;
  tuning::InternetChoice choice;
  // Boxes 2 to 5 are the connection types and 6 and 7 the browser choices. Since each option has
  // one value, at most one box of each group is ticked.
  if (connection == "cable") choice.Check(2);
  if (connection == "pppoe") choice.Check(3);
  if (connection == "dialup") choice.Check(4);
  if (connection == "default") choice.Check(5);
  if (browser == "more") choice.Check(6);
  if (browser == "default") choice.Check(7);
  // The list itself cannot say that reading failed; an empty one may just mean no instances. The
  // registry's last error text is therefore checked right after it.
  const auto instances = tuning::GetNetTrans(*m.registry);
  if (!m.registry->LastErrorText().empty()) return RegistryError(m);
  ValueReport report;
  // Only the values of the group that was asked for are noted, so a run with --browser-connections
  // alone prints no TCP/IP values. MaxMTU is noted once per instance.
  if (!connection.empty()) {
    for (const auto& e : instances)
      report.Add(*m.registry, std::string(tuning::kNetTransKey) + "\\" + e.subkey, "MaxMTU");
    if (tuning::IsWindows98SecondEdition(m.machine->Version()))
      report.Add(*m.registry, tuning::kIcSharingKey, "internetMTU");
    for (const char* name : {"DefaultRcvWindow", "DefaultTTL", "PMTUDiscovery",
                             "PMTUBlackHoleDetect", "Tcp1323Opts", "SackOpts"})
      report.Add(*m.registry, tuning::kMstcpKey, name);
    report.Add(*m.registry, tuning::kMstcpParametersKey, "MaxDupAcks");
  }
  if (!browser.empty())
    for (const char* name : {"MaxConnectionsPer1_0Server", "MaxConnectionsPerServer"})
      report.Add(*m.registry, tuning::kInternetSettingsKey, name);
  // Only kDone goes on to the report. When nothing was done or the registry failed, the noted
  // values are dropped unprinted and the command fails.
  switch (tuning::ApplyInternetTuning(*m.registry, instances, choice, m.machine->Version())) {
    case tuning::TuneResult::kNothingDone:
      std::cout << "Nothing done\n";
      return kExitFailed;
    case tuning::TuneResult::kRegistryError:
      return RegistryError(m);
    case tuning::TuneResult::kDone:
      break;
  }
  report.Report(*m.registry);
  // Read back from the registry after the change, so the two lines describe what is stored now and
  // not what was asked for.
  const auto profile = tuning::ShowConnectionProfile(*m.registry, m.machine->Version());
  std::cout << profile.connection << "\n" << profile.browser << "\n" << kRestartNote;
  return kExitOk;
}

// Loads the present settings into t, lays the given options over them and applies the whole of t.
// That is how settings not named on the command line keep their values.
int System(const Args& args) {
  if (!args.Has("cache") && !args.Has("conservative-swap") && !args.Has("fast-dll-unload")) {
    std::cerr << "sorbek-cli: tune system: give --cache, --conservative-swap or "
                 "--fast-dll-unload\n";
    return kExitUsage;
  }
  const std::string cache = args.Get("cache");
  // A missing --cache leaves the text empty, so --names or --paths alone is refused too, even when
  // the custom profile is already in force.
  if ((args.Has("names") || args.Has("paths")) && cache != "custom") {
    std::cerr << "sorbek-cli: tune system: --names and --paths go with --cache custom\n";
    return kExitUsage;
  }
  TuningMachine m;
  if (!OpenMachine(args, &m)) return kExitFailed;
  // Has to be filled by ShowSystemTuning before any option is laid over it; the current profile
  // and the permission for conservative swap come from there.
  tuning::SystemTuning t;
  if (!tuning::ShowSystemTuning(*m.registry, m.ini, m.machine->Version(), false, &t))
    return RegistryError(m);
  if (args.Has("conservative-swap")) {
    // Refused for on and off alike, but only when the option was given; the other settings can
    // still be changed on an older Windows.
    if (!t.conservative_swap_allowed) {
      std::cerr << "sorbek-cli: conservative swap file use needs Windows 98 or later\n";
      return kExitFailed;
    }
    // OneOf has limited the text to on and off, so whatever is not on means off.
    t.conservative_swap = args.Get("conservative-swap") == "on";
  }
  if (args.Has("fast-dll-unload")) t.unload_dlls = args.Get("fast-dll-unload") == "on";
  // Without --cache the index falls back to the profile already selected, and the next step then
  // leaves the profile alone.
  const int index = cache == "custom"    ? tuning::kCustom
                    : cache == "desktop" ? tuning::kDesktop
                    : cache == "mobile"  ? tuning::kMobile
                    : cache == "server"  ? tuning::kServer
                                         : t.selected;
  // Custom is selected even if it is in force already. The selection works on t, so it has to come
  // before --names and --paths are put in; that way the given numbers have the last word.
  if (index != t.selected || cache == "custom") tuning::SelectCacheProfile(*m.registry, index, &t);
  if (args.Has("names")) t.names_text = args.Get("names");
  if (args.Has("paths")) t.paths_text = args.Get("paths");
  // Copied before ApplySystemTuning, which gets t to work on, so the noted key and the messages
  // below name the same profile.
  const std::string in_force = t.SelectedName();
  const std::string tpl = std::string(tuning::kTemplatesKey) + "\\" + in_force;
  ValueReport report;
  // The empty name asks for the key's default value, here and for the templates key below.
  report.Add(*m.registry, tuning::kUnloadDllKey, "");
  // The two sizes are noted only for a profile whose numbers can be edited.
  if (t.numbers_editable) {
    report.Add(*m.registry, tpl, "NameCache");
    report.Add(*m.registry, tpl, "PathCache");
  }
  report.Add(*m.registry, tuning::kTemplatesKey, "");
  // Only a registry error ends the command here. An empty profile name or sizes out of range still
  // lead to the report, one line of explanation and exit code kExitOk.
  const tuning::SystemApplyResult result = tuning::ApplySystemTuning(*m.registry, m.ini, &t);
  if (result == tuning::SystemApplyResult::kRegistryError) return RegistryError(m);
  report.Report(*m.registry);
  // Read back through the same profile strings after the change. An entry that is missing or empty
  // is printed as not set.
  const std::string swap =
      m.profiles->GetString(tuning::kSwapSection, tuning::kConservativeSwapEntry, "", m.ini.file);
  std::cout << m.ini.file << " [" << tuning::kSwapSection << "] " << tuning::kConservativeSwapEntry
            << (swap.empty() ? " not set" : "=" + swap) << "\n";
  // What was left alone, and why; the rest is done.
  if (result == tuning::SystemApplyResult::kEmptyName)
    std::cout << "No cache profile is in force; the cache sizes were left alone.\n";
  if (result == tuning::SystemApplyResult::kOutOfRange)
    std::cout << "The cache sizes of the profile \"" << in_force
              << "\" are out of range; the cache profile was left alone.\n";
  std::cout << kRestartNote;
  return kExitOk;
}

// Collects the settings once and prints them either as text or as one JSON object. With --json a
// failure is also an object on stdout, with its reason in error, so a script can parse the output
// in both cases; the exit code is kExitFailed as in the text form.
int Show(const Args& args) {
  const bool json = args.Has("json");
  TuningMachine m;
  std::string open_error;
  // The pointer keeps OpenMachine from printing when the reason is to go into the JSON object.
  if (!OpenMachine(args, &m, json ? &open_error : nullptr)) {
    if (!json) return kExitFailed;
    Json j = JsonHeader("tune show", nullptr);
    // No machine is loaded at this point, so the option's text is used, or null if the default
    // machine was meant.
    j["machine"] = args.Has("machine") ? Json(args.Get("machine")) : Json(nullptr);
    j["error"] = open_error;
    PrintJson(j);
    return kExitFailed;
  }
  const auto instances = tuning::GetNetTrans(*m.registry);
  const auto profile = tuning::ShowConnectionProfile(*m.registry, m.machine->Version());
  tuning::SystemTuning t;
  if (!tuning::ShowSystemTuning(*m.registry, m.ini, m.machine->Version(), false, &t)) {
    if (!json) return RegistryError(m);
    Json j = JsonHeader("tune show", nullptr);
    j["machine"] = m.machine->Folder();
    j["error"] = "Error accessing registry: " + m.registry->LastErrorText();
    PrintJson(j);
    return kExitFailed;
  }
  if (json) {
    Json j = JsonHeader("tune show", nullptr);
    j["machine"] = m.machine->Folder();
    j["error"] = nullptr;
    auto& net = j["internet"];
    net["connection"] = profile.connection;
    net["profile_classes"] = profile.classes;
    // Created as an array up front, so that a machine without instances gives an empty list and
    // not null.
    net["instances"] = Json::array();
    for (const auto& e : instances)
      net["instances"].push_back({{"subkey", e.subkey}, {"max_mtu", e.mtu ? Json(e.mtu) : Json()}});
    net["browser"] = profile.browser;
    net["additional_browser_connections"] = profile.extra_connections;
    // net is finished with before this member is added. Keep it so: adding to an ordered JSON
    // object can move its members and leave earlier references dangling.
    auto& sys = j["system"];
    // The sizes are held as text and are empty when there is none to show. std::stoll would throw
    // on that, so empty text becomes null.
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
  // An mtu of 0 means that the value is not set: it is printed in words here and as null in the
  // JSON form.
  for (const auto& e : instances)
    std::cout << "  TCP/IP instance " << e.subkey << ": MaxMTU "
              << (e.mtu ? std::to_string(e.mtu) : std::string("not set")) << "\n";
  std::cout << "  " << profile.browser << "\n";
  std::cout << "System\n  File-system cache profile: "
            << (t.SelectedName().empty() ? std::string("none") : t.SelectedName());
  // Tests the names alone and then prints both sizes, so it counts on the two texts being filled
  // together.
  if (!t.names_text.empty())
    std::cout << " (" << t.names_text << " file names, " << t.paths_text << " paths)";
  std::cout << "\n  Conservative swap file use: " << (t.conservative_swap ? "on" : "off")
            << (t.conservative_swap_allowed ? "" : " (needs Windows 98 or later)") << "\n";
  std::cout << "  Unload unused DLLs faster: " << (t.unload_dlls ? "on" : "off") << "\n";
  return kExitOk;
}

// Shared by the three tune commands, so the machine option reads the same in each.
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
  // OneOf limits the texts to those Internet compares with. A new connection type has to be added
  // in both places, or it would be accepted here and tick no box.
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
  // The limits of --names and --paths come from the tuning constants, while the rule that they
  // need --cache custom is checked in System, since it involves two options.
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
  // The only tune command with --json; the two changing commands print text.
  c.options = {MachineOnly(), JsonOption()};
  c.run = Show;
  return c;
}

}  // namespace sorbek::cli
