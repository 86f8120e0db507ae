/*
 * Makes a directory and returns whether it exists afterwards, so one that was already there counts
 * as success.
 */
#include <CantixCommon/FilePath.h>
#include <LiveShow/CreateDirectoryTree.h>

bool CreateDirectoryTree(CStringW path) {
  if (path.IsEmpty())
    return false;
  const wchar_t last = path[path.GetLength() - 1];
  if (last != L'/' && last != L'\\')
    path += L'/';
  melodex::CreateDirectoryW(path);
  return melodex::PathIsDirectoryW(path) != FALSE;
}
