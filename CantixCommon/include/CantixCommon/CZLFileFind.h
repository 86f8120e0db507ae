#pragma once
// Walking a folder tree entry by entry, the list of media types the system supports, and two helpers built on
// the walk. A CZLFileFind is read-only during a walk; several threads may walk at once (they share the pacing
// counter, which only spaces out the pauses).
#include <win/cstring.h>
#include <win/types.h>

#include <set>
#include <vector>

// One step of a walk: called with the entry's full path, the supported types text and the entry's folder flag.
// Returns 0 to go on, anything else to stop the whole walk. Clearing the flag keeps the walk out of the entry.
class CZLFildFindStep {
 public:
  virtual ~CZLFildFindStep() = default;
  virtual int Step(const CStringW& path, const CStringW& supportTypes, BOOL* isFolder) = 0;
};

class CZLFileFind {
 public:
  // The supported types come from string 1111 of the resource module: extensions, each from a dot to the next.
  CZLFileFind();
  virtual ~CZLFileFind() = default;

  // Removes a type (any case) from the supported ones.
  void ExludeType(CStringW type);
  // Folders the walk leaves out, matched exactly (with case) after a trailing separator is added.
  void ExludeFolder(const std::vector<CStringW>& folders);
  // Every supported type (upper case, with its dot) followed by one blank, in set order.
  CStringW GetSupportType() const;
  // TRUE when a step asked to stop, FALSE when the walk ran to its end (or the folder is missing or excluded).
  // Folders whose names begin with "." are neither reported nor entered. Every sixth step costs a 10 ms pause.
  BOOL FindFilesStepByStep(const CStringW& folder, BOOL recursive, CZLFildFindStep* step) const;

 private:
  std::set<CStringW> m_wildcard;
  std::set<CStringW> m_excludedFolders;
};

namespace melodex {

// TRUE when folder + pattern finds an entry whose extension equals the pattern's without case; `folder` ends
// with a separator. An entry counts as a file unless its attributes are exactly the folder attribute.
BOOL FolderHasFile(const CStringW& folder, const CStringW& pattern);
// Deletes, as files, the entries of `folder` (not of its sub-folders) whose extension with its dot is one of
// `extensions` exactly (with case). Failures are ignored.
void DeleteFilesWithExtName(const CStringW& folder, const std::vector<CStringW>& extensions);

}  // namespace melodex
