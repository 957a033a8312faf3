/*
 * Creates machine folders and describes existing ones. Init picks the named folder or the default
 * one and hands it to the platform code to be made. Show loads a machine, makes it read-only
 * before touching a drive, and then either passes it to ShowJson or prints the text form, which
 * ends with the running state recorded in the same folder. Errors go to standard error and become
 * a failed exit code, except that an unreadable drive is reported in its place in the output and
 * the listing goes on.
 */
#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "app/cli/cli_target.h"
#include "app/cli/commands.h"
#include "app/cli/json_output.h"
#include "platform/default_machine/default_machine.h"
#include "platform/display_text.h"
#include "platform/running_state.h"

namespace sorbek::cli {

namespace {

// One megabyte is 1 << 20 bytes here, so 1474560 bytes give "1.4 MB". Even the largest 64-bit
// count needs fewer than 20 characters, well within the buffer.
std::string Megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / (1 << 20));
  return buf;
}

// Text of the running state as the terminal may show it: control characters become "?".
std::string Printable(const std::string& s) {
  std::string out = s;
  // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
  // 0x20 and be replaced too. Line breaks and tabs are replaced as well, so a title or path cannot
  // break up the output line.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// Returns either a literal or a pointer into *buf, so the caller has to keep buf alive and
// unchanged while it uses the text.
const char* CloseText(const platform::RunningWindow& w, std::string* buf) {
  switch (w.close) {
    case platform::CloseAnswer::kAtOnce:
      return "closes at once";
    case platform::CloseAnswer::kStaysOpen:
      return "stays open";
    // Leaves the switch for the text built below: a delay of 500 gives "closes after 500 ms". A
    // value without a case of its own would end up there too.
    case platform::CloseAnswer::kAfterDelay:
      break;
  }
  *buf = "closes after " + std::to_string(w.delay_ms) + " ms";
  return buf->c_str();
}

// What the machine is doing, from its running state.
bool ShowRunningState(const std::string& folder) {
  platform::RunningState s;
  std::string error;
  bool exists = false;
  // Two results are told apart: a false return is a failure with its reason in error, while a true
  // return with exists still false means that no state was recorded.
  if (!platform::RunningState::Load(folder, &s, &error, &exists)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return false;
  }
  // Having no recorded state is an ordinary answer, so it returns true and Show still exits with
  // success.
  if (!exists) {
    std::printf("State      no running state recorded (%s)\n", platform::RunningState::kFileName);
    return true;
  }
  std::printf("State      %s\n", s.running ? "running" : "shut down");
  for (const auto& p : s.processes)
    std::printf("Process    %4u  %s\n", p.id, Printable(p.path).c_str());
  for (const auto& w : s.windows) {
    // Declared outside the printf call because CloseText may return a pointer into it, and fresh
    // for each window.
    std::string buf;
    std::printf("Window     %08X  process %u, %s%s: \"%s\"\n", w.handle, w.process,
                CloseText(w, &buf), w.visible ? "" : ", hidden", Printable(w.title).c_str());
  }
  for (const auto& n : s.sessions)
    std::printf("Session    %s (user %s), key %u%s\n", Printable(n.client).c_str(),
                Printable(n.user).c_str(), n.key, n.delete_fails ? ", cannot be deleted" : "");
  for (const auto& f : s.open_files)
    std::printf("Open file  kind %d, process %u: %s\n", f.kind, f.process,
                Printable(f.path).c_str());
  // The size is kept in pages of 4 KB, so 2560 pages are shown as 10240 KB. An empty path means
  // there is no swap file to show.
  if (!s.swap_path.empty())
    std::printf("Swap file  %s, %u KB\n", Printable(s.swap_path).c_str(), s.swap_pages * 4);
  return true;
}

// Expects a machine already set read-only by Show. A drive that cannot be read does not change the
// exit code; its reason goes into that drive's "error" field.
int ShowJson(platform::Machine& machine) {
  Json j = JsonHeader("machine show", nullptr);
  Json m;
  m["folder"] = machine.Folder();
  m["windows_version"] = machine.Version().text;
  m["memory_mb"] = machine.MemoryMb();
  m["windows_dir"] = machine.WindowsDir();
  m["system_dir"] = machine.SystemDir();
  m["temp_dir"] = machine.TempDir();
  m["program_dir"] = machine.ProgramDir();
  Json drives = Json::array();
  for (auto& d : machine.Drives()) {
    Json drive;
    drive["drive"] = std::string(1, d.letter) + ":";
    drive["type"] = d.removable ? "removable" : "fixed";
    drive["path"] = d.host_path;
    platform::BootSector b;
    std::string why;
    // The result is kept rather than acted on at once, because the partition is written whether or
    // not the boot sector could be read.
    const bool read = machine.ReadBootSector(d.letter, &b, &why);
    // The partition used: the first FAT one when machine.ini names none.
    drive["partition"] = d.resolved_partition > 0 ? Json(d.resolved_partition)
                         : d.partition > 0        ? Json(d.partition)
                                                  : Json(nullptr);
    if (!read) {
      drive["error"] = why;
    } else {
      std::string label, fs_name;
      uint32_t serial = 0;
      // If the volume information is not available, the label from the boot sector stands in for
      // it.
      if (!machine.GetVolumeInformation(std::string(1, d.letter) + ":\\", &label, &serial,
                                        &fs_name))
        label = b.label;
      char serial_text[16];
      // The serial is split into its high and low 16 bits: 0x1A2B3C4D becomes "1A2B-3C4D".
      std::snprintf(serial_text, sizeof serial_text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
      drive["fat_type"] = platform::FatTypeName(b.type);
      // Widened first, since 8388608 sectors of 512 bytes already reach 4294967296 bytes.
      drive["size_bytes"] = uint64_t(b.total_sectors) * b.bytes_per_sector;
      drive["label"] = JsonName(label);
      drive["serial"] = serial_text;
      // Written as null on success so that the key is present for each drive; the type, size,
      // label and serial appear only when the boot sector was read.
      drive["error"] = nullptr;
    }
    drives.push_back(drive);
  }
  m["drives"] = drives;
  j["machine"] = m;
  PrintJson(j);
  return kExitOk;
}

int Init(const Args& args) {
  // The operand is optional, so its presence is tested before it is read.
  const std::string folder =
      args.positional.size() == 1 ? args.positional[0] : platform::DefaultMachineFolder();
  if (folder.empty()) {
    std::cerr << "sorbek-cli: no folder for the default machine: set HOME or XDG_DATA_HOME, or "
                 "name one: machine init DIR\n";
    return kExitFailed;
  }
  std::string error;
  // The --force flag is passed on, so the decision about a folder that already holds a machine is
  // made in CreateMachine, which gives its reason in error.
  if (!platform::CreateMachine(folder, args.Has("force"), &error)) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  std::cout << "Machine created in " << folder << "\n";
  return kExitOk;
}

int Show(const Args& args) {
  std::string error;
  std::string folder = args.Get("machine");
  // Without a named folder the default machine is used; an empty result from that call means
  // failure, with the reason in error.
  if (folder.empty()) {
    folder = platform::EnsureDefaultMachine(&error);
    if (folder.empty()) {
      std::cerr << "sorbek-cli: " << error << "\n";
      return kExitFailed;
    }
  }
  auto machine = platform::Machine::Load(folder, &error);
  if (!machine) {
    std::cerr << "sorbek-cli: " << error << "\n";
    return kExitFailed;
  }
  machine->SetReadOnly(true);  // looking leaves the images and their times alone
  if (args.Has("json")) return ShowJson(*machine);
  std::printf("Machine    %s\n", machine->Folder().c_str());
  std::printf("Windows    %s\n", machine->Version().text.c_str());
  std::printf("Memory     %u MB\n", machine->MemoryMb());
  std::printf("Folders    Windows %s, system %s, temporary %s, program %s\n",
              machine->WindowsDir().c_str(), machine->SystemDir().c_str(),
              machine->TempDir().c_str(), machine->ProgramDir().c_str());
  for (auto& d : machine->Drives()) {
    std::printf("Drive %c:   %-9s  %s\n", d.letter, d.removable ? "removable" : "fixed",
                d.host_path.c_str());
    platform::BootSector b;
    std::string why;
    // The reason is printed under the drive's own line and the loop goes on, so one bad image does
    // not hide the drives after it.
    if (!machine->ReadBootSector(d.letter, &b, &why)) {
      std::printf("           cannot be read: %s\n", why.c_str());
      continue;
    }
    std::string label, fs_name;
    uint32_t serial = 0;
    const std::string root = std::string(1, d.letter) + ":\\";
    if (!machine->GetVolumeInformation(root, &label, &serial, &fs_name)) label = b.label;
    std::string size = Megabytes(uint64_t(b.total_sectors) * b.bytes_per_sector);
    struct stat st;
    // Limited to regular files, where st_blocks tells how much the host has really allocated,
    // counted in units of 512 bytes. A sparse image can use far less than its volume size: 2048
    // blocks are 1.0 MB, however large the drive is.
    if (::stat(d.host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      size += " (" + Megabytes(uint64_t(st.st_blocks) * 512) + " used on the host)";
    std::printf("           %s, %s, label \"%s\", serial %04X-%04X\n",
                platform::FatTypeName(b.type), size.c_str(), platform::DisplayName(label).c_str(),
                serial >> 16, serial & 0xFFFF);
  }
  // Printed last, and it alone decides the exit code once the machine has loaded: a running state
  // that fails to load makes the command fail even though the drives were listed.
  return ShowRunningState(folder) ? kExitOk : kExitFailed;
}

}  // namespace

CommandSpec MachineInitCommand() {
  CommandSpec c;
  c.name = "machine init";
  c.operands = "[DIR]";
  // Only the upper limit is set, as Init falls back to the default folder when no operand is
  // given.
  c.max_operands = 1;
  c.summary = "make a Windows 98 machine (default: the default machine)";
  c.description =
      "Makes a machine folder: machine.ini, its registry, and a drive C: image holding a\n"
      "small Windows 98 folder tree and fragmented sample files. Without DIR the default\n"
      "machine is made, under $XDG_DATA_HOME/sorbek/default (~/.local/share without it).";
  c.options = {
      {"force", OptionKind::kFlag, "", "replace a machine already in the folder", nullptr}};
  c.run = Init;
  return c;
}

CommandSpec MachineShowCommand() {
  CommandSpec c;
  c.name = "machine show";
  c.summary = "describe a machine and its drives";
  c.description =
      "Prints the machine's Windows version, memory, folders and drives, and what it is\n"
      "doing: its processes, windows, network users, open files and swap file.";
  // Show takes the folder from this option and not from an operand, unlike the init command.
  c.options = {MachineOption("the machine folder (default: the default machine)"), JsonOption()};
  c.run = Show;
  return c;
}

}  // namespace sorbek::cli
