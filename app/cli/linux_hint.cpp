/*
 * Chooses advice for a Linux user by searching an error message for known phrases; the first match
 * decides, and no match gives an empty string.
 */
#include "app/cli/linux_hint.h"

namespace sorbek::cli {

std::string LinuxHint(const std::string& message, const std::string& volume) {
  auto has = [&message](const char* text) { return message.find(text) != std::string::npos; };
  const std::string fsck = "fsck.fat -r '" + volume + "'";
  // This test has to come before the next one, whose shorter phrase is contained in this one and
  // would match the same messages.
  if (has("run ScanDisk to correct this problem"))
    return "On Linux: sorbek-cli check reports this damage but does not repair it; unmount the "
           "volume and run " + fsck + " (fsck.fat -n to see the changes first).";
  if (has("run ScanDisk"))
    return "On Linux: look for read errors of the device in dmesg, then check the volume with "
           "sorbek-cli check -n or fsck.fat -n; quote the Source= code when reporting it.";
  if (has("Source="))
    return "On Linux: the Source= code names the step that failed; quote it and the Err= text "
           "when reporting the problem, and check the volume with sorbek-cli check -n.";
  return "";
}

}  // namespace sorbek::cli
