#pragma once
// Files the engine makes appear only complete: they are written to "<name>.part" beside their final name and
// renamed over it at the end (an old file stays until then); a failure removes the part file. A part file left
// by a killed process is truncated by the next run.
#include <cstdio>
#include <string>

inline std::string PartPathOf(const std::string& nativePath) {
  return nativePath + ".part";
}

inline bool CommitPartFile(const std::string& nativePath) {
  const std::string part = PartPathOf(nativePath);
  if (std::rename(part.c_str(), nativePath.c_str()) == 0)
    return true;
  std::remove(part.c_str());
  return false;
}

inline void DropPartFile(const std::string& nativePath) {
  std::remove(PartPathOf(nativePath).c_str());
}
