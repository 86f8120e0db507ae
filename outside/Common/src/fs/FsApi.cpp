// The FS functions: mounting, opening and the file and folder calls on platform paths.
#include <Common/FS.h>
#include <win/file.h>
#include <win/text.h>

#include "fs/FileSystem.h"
#include "fs/MemoryStorage.h"
#include "fs/OsStorage.h"
#include "fs/PackageStorage.h"
#include "fs/PathRules.h"
#include "fs/PureFileCache.h"
#include "fs/WritablePackageStorage.h"

using nvcommon::FileSystem;
using nvcommon::InnerPath;
using nvcommon::Storage;

namespace FS {
namespace {

// The result of resolving one path. Its shared pointer keeps the storage alive for the whole call,
// even if the prefix is unmounted meanwhile.
struct Resolved {
  std::shared_ptr<Storage> storage;
  InnerPath inner;
  std::wstring prefix;
};

bool Resolve(LPCWSTR path, Resolved* r) {
  return FileSystem::Instance().Resolve(path, &r->storage, &r->inner, &r->prefix);
}

}  // namespace

// Builds the storage that the type asks for and mounts it last, so a source that can't be opened
// never shows up in the table. The two unnamed arguments are ignored.
BOOL AddFileSystem(DWORD type, LPCWSTR source, LPCWSTR prefix, DWORD, DWORD, DWORD options) {
  if (prefix == nullptr || !nvcommon::IsValidPrefix(prefix)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // Spares opening a package for a prefix that is already taken. Mount decides again under its
  // lock, since another thread may take the prefix in between.
  if (FileSystem::Instance().Find(prefix)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  std::wstring src = source ? source : L"";
  std::shared_ptr<Storage> storage;
  switch (type) {
    case NVFS_TYPE_OSFOLDER:
      // An empty source gives an empty root, which stands for the whole disk: what follows the
      // prefix is then a disk path of its own.
      storage = std::make_shared<nvcommon::OsStorage>(src.empty() ? std::string() : win::ToNativePath(src));
      break;
    case NVFS_TYPE_PACKAGE: {
      if (options & NVFS_OPTION_WRITE) {
        storage = nvcommon::WritablePackageStorage::Open(win::ToNativePath(src));
        if (!storage)
          return FALSE;
        break;
      }
      std::wstring error;
      bool notFound = false;
      auto package = nvcommon::TpcPackage::OpenFile(win::ToNativePath(src), &error, &notFound);
      if (!package) {
        // Keeps a package that isn't there apart from one that is there but can't be read.
        SetLastError(notFound ? ERROR_FILE_NOT_FOUND : ERROR_FILE_CORRUPT);
        return FALSE;
      }
      storage = std::make_shared<nvcommon::PackageStorage>(std::move(package), L"");
      break;
    }
    case NVFS_TYPE_MEMORY:
      storage = std::make_shared<nvcommon::MemoryStorage>();
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  return FileSystem::Instance().Mount(prefix, std::move(storage)) ? TRUE : FALSE;
}

BOOL RemoveFileSystem(LPCWSTR prefix) {
  if (prefix == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // FALSE has two meanings here: nothing was mounted, or the flush failed. In the second case the
  // mount is already gone and the prefix is free again.
  return FileSystem::Instance().UnmountAndFlush(prefix) ? TRUE : FALSE;
}

BOOL IsFileSystemFile(LPCWSTR path) {
  if (path == nullptr)
    return FALSE;
  std::wstring prefix = nvcommon::PrefixOf(path);
  // Looks at the prefix alone: TRUE says that a storage is mounted for the path, not that the file
  // exists.
  return !prefix.empty() && FileSystem::Instance().Find(prefix) ? TRUE : FALSE;
}

HRESULT CreateFileW(LPCWSTR path, DWORD mode, INVFile** file) {
  if (file == nullptr)
    return nvcommon::FailWith(ERROR_INVALID_PARAMETER);
  *file = nullptr;
  if (path == nullptr || (mode & ~static_cast<DWORD>(NVFILE_MODE_KNOWN)) != 0)
    return nvcommon::FailWith(ERROR_INVALID_PARAMETER);
  // From here on *file is null and the mode holds known bits only; which combinations of them make
  // sense is left to each storage.
  Resolved r;
  if (!Resolve(path, &r))
    return HRESULT_FROM_WIN32(GetLastError());
  return r.storage->Open(r.inner, mode, file);
}

// Gives a path that ordinary disk calls can use. A path under no mounted prefix comes back
// unchanged, and an empty string means that it could not be resolved.
CNVStringW ConvertToPureFile(LPCWSTR path) {
  if (path == nullptr)
    return CNVStringW();
  if (!IsFileSystemFile(path))
    return CNVStringW(path);
  Resolved r;
  if (!Resolve(path, &r))
    return CNVStringW();
  // A disk folder names its own file, without checking that it exists. Memory and package storages
  // answer with an empty string, and the cache then extracts the file to disk.
  std::string disk = r.storage->DiskPath(r.inner);
  if (disk.empty())
    disk = nvcommon::PureFileCache::Instance().Extract(r.prefix, *r.storage, r.inner);
  return CNVStringW(win::FromNativePath(disk).c_str());
}

namespace {

// A member of the storage the path names, on its inner path; FALSE when the path resolves to none.
BOOL OnStorage(LPCWSTR path, bool (Storage::*member)(const InnerPath&)) {
  Resolved r;
  // The raw pointer is needed because shared_ptr has no ->* operator.
  return Resolve(path, &r) && (r.storage.get()->*member)(r.inner) ? TRUE : FALSE;
}

}  // namespace

BOOL IsFileExist(LPCWSTR path) {
  return OnStorage(path, &Storage::IsFile);
}
BOOL IsDirectoryExist(LPCWSTR path) {
  return OnStorage(path, &Storage::IsFolder);
}
BOOL CreateDirectoryW(LPCWSTR path) {
  return OnStorage(path, &Storage::MakeFolder);
}
BOOL DeleteDirectory(LPCWSTR path) {
  return OnStorage(path, &Storage::RemoveFolder);
}
BOOL DeleteFileW(LPCWSTR path) {
  return OnStorage(path, &Storage::RemoveFile);
}

// Joins two paths with exactly one separator between them. For "x/y/" and "/z" the root is cut to
// "x/y", one separator of the path is skipped, and the result is "x/y/z".
CNVStringW CombineQNC(LPCWSTR root, LPCWSTR path) {
  std::wstring a = root ? root : L"";
  std::wstring b = path ? path : L"";
  if (a.empty())
    return CNVStringW(b.c_str());
  // A bare prefix is joined as it stands, because a separator added here would become part of the
  // inner path.
  if (a.back() == L':' && nvcommon::IsValidPrefix(a))
    return CNVStringW((a + b).c_str());
  while (!a.empty() && (a.back() == L'\\' || a.back() == L'/'))
    a.pop_back();
  size_t skip = 0;
  while (skip < b.size() && (b[skip] == L'\\' || b[skip] == L'/'))
    ++skip;
  // Follows the root's style: a forward slash if the root still holds one, else a backslash.
  wchar_t sep = a.find(L'/') != std::wstring::npos ? L'/' : L'\\';
  return CNVStringW((a + sep + b.substr(skip)).c_str());
}

}  // namespace FS
