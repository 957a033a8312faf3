/*
 * Holds the fixed table that ties each cleaner list to its mode, caption and help number, and
 * looks entries up by key. The lookup hands out pointers into the table, which is built on first
 * use and stays until the program ends.
 */
#include "cleaner/categories.h"

#include <cctype>

namespace sorbek::cleaner {

// Each list_mode equals the row's place in the table, 0 to 14, so a new row belongs at the end
// with the next number.
const std::vector<Category>& Categories() {
  static const std::vector<Category> table = {
      {"BigFiles", 0, "Files larger than ", 1400, true},
      {"Cookies", 1, "Cookies", 1050, true},
      {"Duplicates", 2, "Similar files - ", 990, true},
      {"Frags", 3, "Fragmented files", 650, false},
      {"Locked", 4, "Locked files", 1170, false},
      {"Log", 5, "Session log", 1150, false},
      {"OldFiles", 6, "Files not accessed in the last year", 1410, true},
      {"Opened", 7, "Active files", 1170, false},
      {"Resources", 8, "Memory & CPU usage", 1090, false},
      {"TaskList", 9, "Active tasks", 1170, false},
      {"TempInternet", 10, "Internet temporary files", 1050, true},
      {"Temps", 11, "Temporary files folder", 760, true},
      {"URLcache", 12, "URL cache", 1050, false},
      {"Windows", 13, "Active windows", 1170, false},
      {"Users", 14, "Network connections", 1170, false},
  };
  return table;
}

const Category* FindCategory(const std::string& key) {
  for (const Category& c : Categories()) {
    const std::string k = c.key;
    if (k.size() != key.size()) continue;
    bool same = true;
    // The casts matter: tolower is undefined for a negative char.
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return &c;
  }
  return nullptr;
}

}  // namespace sorbek::cleaner
