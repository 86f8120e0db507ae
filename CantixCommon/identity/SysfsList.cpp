/*
 * Lists a folder's names, sorted because readdir promises no order and callers take the first
 * match; an unreadable folder gives none.
 */
#include "identity/SysfsList.h"

#include <dirent.h>

#include <algorithm>

namespace melodex {

std::vector<std::string> ListSysfsDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace melodex
