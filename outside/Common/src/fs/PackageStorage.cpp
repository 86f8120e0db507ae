/*
 * Serves files out of a package and refuses whatever would change it. Paths first go through Name,
 * which places them below the storage's folder in the package. Open reads the whole file into a
 * blob of its own, so the returned file works on memory and no longer needs the package.
 */
#include "fs/PackageStorage.h"

#include <stdio.h>

#include <algorithm>
#include <win/text.h>

#include "fs/BytesFile.h"
#include "fs/PathRules.h"

namespace nvcommon {

// With the folder "res", the parts "a" and "b" give "res/a/b", and the storage's top gives "res".
std::wstring PackageStorage::Name(const InnerPath& path) const {
  std::wstring inner = JoinParts(path.parts);
  if (folder_.empty())
    return inner;
  return inner.empty() ? folder_ : folder_ + L"/" + inner;
}

HRESULT PackageStorage::Open(const InnerPath& path, DWORD mode, INVFile** file) {
  // Checked before the name, so asking to write a missing file reports denied access, not a
  // missing file.
  if ((mode & NVFILE_MODE_ACCESS_MASK) != NVFILE_MODE_READ || (mode & NVFILE_MODE_CREATE))
    return FailWith(ERROR_ACCESS_DENIED);
  std::wstring name = Name(path);
  if (!package_->HasFile(name))
    return FailWith(package_->HasFolder(name) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  auto blob = std::make_shared<MemoryBlob>();
  std::wstring error;
  if (!package_->Read(name, &blob->bytes, &error)) {
    fprintf(stderr, "Common: %s\n", win::WideToUtf8(error).c_str());
    return FailWith(ERROR_FILE_CORRUPT);
  }
  *file = new BytesFile(std::move(blob), true, false);
  return S_OK;
}

// Succeeds for a folder that is already there, since nothing has to change.
bool PackageStorage::MakeFolder(const InnerPath& path) {
  if (package_->HasFolder(Name(path)))
    return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool PackageStorage::RemoveFolder(const InnerPath&) {
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool PackageStorage::RemoveFile(const InnerPath&) {
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool PackageStorage::ReadAll(const InnerPath& path, std::vector<uint8_t>* bytes) {
  std::wstring error;
  if (!package_->Read(Name(path), bytes, &error)) {
    // Asked only after a failed read, to tell a damaged file from a missing one.
    SetLastError(package_->HasFile(Name(path)) ? ERROR_FILE_CORRUPT : ERROR_FILE_NOT_FOUND);
    return false;
  }
  return true;
}

bool PackageStorage::List(const InnerPath& folder,
                          std::vector<std::wstring>* files,
                          std::vector<std::wstring>* folders) {
  std::wstring name = Name(folder);
  if (!package_->HasFolder(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::wstring under = name.empty() ? name : FoldKey(name) + L"/";
  // Needed because the entries are not assumed to be sorted: a folder's files may lie apart.
  // Listing "res" over "res\a\1", "res/b" and "res/A/2" gives the folder "a" once and the file
  // "b".
  std::vector<std::wstring> seen;  // folded folder names already listed
  for (const std::wstring& entry : package_->Names()) {
    std::wstring stored = entry;
    for (wchar_t& c : stored)
      if (c == L'\\')
        c = L'/';
    if (FoldKey(stored).compare(0, under.size(), under) != 0)
      continue;
    std::wstring rest = stored.substr(under.size());
    size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos) {
      // An entry that is just the folder's own name with a slash leaves nothing to list.
      if (!rest.empty())
        files->push_back(rest);
      continue;
    }
    std::wstring child = rest.substr(0, slash);
    std::wstring folded = FoldKey(child);
    if (!child.empty() && std::find(seen.begin(), seen.end(), folded) == seen.end()) {
      seen.push_back(folded);
      folders->push_back(child);
    }
  }
  return true;
}

}  // namespace nvcommon
