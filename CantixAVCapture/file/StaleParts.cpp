/*
 * Finds leftovers by name alone: the sweep reads one folder, WorkOf turns each name into the work
 * it belongs to, and works listed in Writing() are passed over. Targets must be marked in the
 * spelling the sweep builds, which is the folder without a trailing slash, "/" and the work's
 * name. g_lock is held through the whole sweep, so no output can be marked between the check and
 * the removal.
 */
#include "file/StaleParts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CantixCommon/Log.h>
#include <win/text.h>

#include <mutex>
#include <set>

namespace avfile {
namespace {

std::mutex g_lock;
std::multiset<std::string>& Writing() {
  // Allocated once and not freed, so it outlives static destruction. A multiset, since a target
  // marked twice must be unmarked twice.
  static auto* writing = new std::multiset<std::string>;
  return *writing;
}

// The work a leftover belongs to, or "" for any other name.
std::string WorkOf(const std::string& name) {
  for (const char* suffix : {".tmp", ".part"}) {
    const std::string s = suffix;
    if (name.size() <= s.size() || name.compare(name.size() - s.size(), s.size(), s) != 0)
      continue;
    const std::string work = name.substr(0, name.size() - s.size());
    for (const char* ext : {".mp4", ".m4a"}) {
      const std::string e = ext;
      // "song.mp4.part" gives "song.mp4"; "song.part" and a bare ".mp4.part" give "".
      if (work.size() > e.size() && work.compare(work.size() - e.size(), e.size(), e) == 0)
        return work;
    }
  }
  return {};
}

}  // namespace

void MarkOutputWriting(const std::string& target, bool writing) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (writing) {
    Writing().insert(target);
  } else if (auto it = Writing().find(target); it != Writing().end()) {
    // Erasing by iterator takes out one mark; erasing by value would drop all equal ones.
    Writing().erase(it);
  }
}

int SweepStaleOutputParts(const std::string& folder) {
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  DIR* d = opendir(dir.c_str());
  if (!d)
    return 0;
  const int dirFd = dirfd(d);
  int removed = 0;
  std::lock_guard<std::mutex> hold(g_lock);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const std::string work = WorkOf(name);
    if (work.empty() || Writing().count(dir + "/" + work))
      continue;
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    if (unlinkat(dirFd, name.c_str(), 0) == 0) {
      ++removed;
      melodex::WriteLog(melodex::kLogInfo, L"COutputGraph: removed [%s] left by an output that did not end",
                        win::Utf8ToWide(dir + "/" + name).c_str());
    }
  }
  closedir(d);
  return removed;
}

}  // namespace avfile
