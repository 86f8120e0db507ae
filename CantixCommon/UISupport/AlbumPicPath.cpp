/*
 * Returns the path of one of four default pictures in the cache folder, writing it from the PNG
 * resource when it is not there yet. A file that exists is returned without a look at its content.
 * Every failure gives an empty string.
 */
#include <CantixCommon/AlbumPicPath.h>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/ResourceModule.h>
#include <win/file.h>
#include <win/sync.h>

namespace melodex {

CStringW GetAlbumPicPath(int kind) {
  struct Picture {
    const wchar_t* file;
    int resource;
  };
  // `kind` is the index into this table, so the order of the rows matters and the resource numbers
  // do not: kind 3 is resource 1624.
  static const Picture pictures[] = {{L"Albumdefault.png", 1625},
                                     {L"AlbumHQMusic.png", 1626},
                                     {L"AlbumReflection.png", 1627},
                                     {L"AlbumReflection2.png", 1624}};
  if (kind < 0 || kind >= 4)
    return CStringW();
  std::wstring root = CCachePathMgr::Instance().GetCachePath();
  if (root.empty())
    return CStringW();
  CStringW path = CStringW(root.c_str()) + L"MelodexPicture/" + pictures[kind].file;
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
    return path;
  int size = 0;
  const void* bytes = DllGetResData(pictures[kind].resource, &size, L"PNG");
  if (bytes == nullptr || size <= 0)
    return CStringW();
  HANDLE file = CreateFileW(path, GENERIC_ALL, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return CStringW();
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == DWORD(size);
  // The file was opened without sharing, so it must be closed before DeleteFileW can remove it.
  CloseHandle(file);
  if (!ok) {
    // A cut-short picture would be taken as present by every later call.
    ::DeleteFileW(path);
    return CStringW();
  }
  return path;
}

}  // namespace melodex
