#pragma once
#include <string>
#include <vector>

#include "platform/fatfs/file_system.h"
#include "platform/machine.h"

namespace sorbek::platform {
class Registry;
}

namespace sorbek::cleaner {

// The folders the cleaner's lists work on, found once at start. Folders that are missing
// or refused are empty (and the main window hides their menu entries).
struct CleanerFolders {
  std::string temp;        // the temporary files folder, with its trailing "\"
  std::string cookies;     // with "\"
  std::string downloaded;  // downloaded program files
  std::string history;
  std::string temp_internet;  // with "\"
  std::string windows;        // the Windows and system folders, short and upper case
  std::string system;
  // The folders holding the URL cache indexes (each with "\"): the temporary internet
  // files' content folder, the cookies and the history.
  std::vector<std::string> url_containers;
};

// A path cut at its first NUL, one trailing "\" dropped, in its short form and upper case;
// empty for fewer than 2 characters or a folder that does not exist.
std::string ShortUpperPath(platform::FileSystem& fs, std::string path);

// Reads the shell folders and the downloaded program files from the machine's registry
// (the Windows folder's usual places when there is none).
CleanerFolders FindCleanerFolders(platform::FileSystem& fs, platform::Registry* registry,
                                  const platform::Machine& machine);

}  // namespace sorbek::cleaner
