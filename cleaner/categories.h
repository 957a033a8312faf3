#pragma once
#include <string>
#include <vector>

namespace sorbek::cleaner {

// The lists of the cleaner window: the key of `CleanerCategory`, its `ListMode`, the
// caption shown when building starts and the help context.
struct Category {
  const char* key;
  int list_mode;
  const char* caption;
  int help_context;
  bool files;  // its rows stand for files that Delete moves to the Recycle Bin
};

const std::vector<Category>& Categories();
// The category of a key, in any case; nullptr when there is none.
const Category* FindCategory(const std::string& key);

}  // namespace sorbek::cleaner
