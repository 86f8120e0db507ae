/*
 * Reads and writes whole texts by path, choosing between the shared ConfigInfo store and the disk.
 * RouteOf makes that choice for the text functions. Reads try the store first, fall back to the
 * disk file, and copy what they found into the store so that the next read is answered there;
 * routed writes go to the store alone. Unrouted encrypted files go through CEncryptFileMgr, the
 * others through the ZL helpers. The text functions return 1 for success and 0 for failure.
 */
#include <CantixCommon/CStorageStream.h>
#include <CantixCommon/EncryptFileApi.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/ZLFileApi.h>
#include <win/file.h>
#include <win/text.h>

#include "codec/CEncryptFileMgr.h"

namespace melodex {
namespace {

const wchar_t kGlobal[] = L"DOMAIN_GLOBAL";

// Maps one character to one character, so an index found in the folded text also fits the
// original. RouteOf relies on this.
std::wstring Folded(std::wstring s) {
  for (wchar_t& c : s)
    c = c == L'/' ? L'\\' : win::ToLower(c);
  return s;
}

// Files directly in the application data folder live in the shared store, not on disk.
struct Route {
  IConfigInfo* store = nullptr;
  std::wstring domain;
  std::wstring key;
  bool routed() const { return store != nullptr; }
};

// Routes a path only if its folder, up to and including the last separator, equals the application
// data folder. With that folder as C:\Data\, the path c:/data/Song.ini is routed under the key
// Song.ini, while C:\Data\sub\Song.ini goes to disk. The name keeps the caller's letter case. The
// result is unrouted when the store is unavailable.
Route RouteOf(const wchar_t* path, const wchar_t* streamPath) {
  Route route;
  if (!path)
    return route;
  const std::wstring folded = Folded(path);
  const size_t sep = folded.rfind(L'\\');
  const std::wstring appData = Folded(GetAppDataFolder().GetString());
  if (sep == std::wstring::npos || appData.empty() || folded.substr(0, sep + 1) != appData)
    return route;
  IConfigInfo* store = static_cast<IConfigInfo*>(GetSharedInstance("ConfigInfo"));
  if (!store)
    return route;
  const std::wstring name = std::wstring(path).substr(sep + 1);
  route.store = store;
  // A stream is filed under its file's name as the domain; a whole file shares one global domain
  // with its name as the key.
  route.domain = streamPath ? name : kGlobal;
  route.key = streamPath ? streamPath : name;
  return route;
}

bool ReadRouted(const Route& route, std::wstring& text) {
  wchar_t* value = nullptr;
  if (!route.store->GetString(route.domain.c_str(), route.key.c_str(), &value))
    return false;
  // Copy before freeing: the buffer goes back to the store that supplied it.
  text = value;
  route.store->FreeString(value);
  return true;
}

void StoreRouted(const Route& route, const std::wstring& text) {
  route.store->SetString(route.domain.c_str(), route.key.c_str(), text.c_str());
}

}  // namespace

CSimpleRefCnt<CEncryptFile> GetEncryptFile(const wchar_t* path, BOOL keep) {
  return CEncryptFileMgr::Instance().GetFile(path, keep);
}

void SynEcryptFileToDisk() { CEncryptFileMgr::Instance().Flush(); }

int ReadEncryptFileToBuf(const wchar_t* path, std::wstring& text) {
  const Route route = RouteOf(path, nullptr);
  if (route.routed() && ReadRouted(route, text))
    return 1;
  // A routed path that the store does not hold yet also gets here, so an existing disk file is
  // still picked up.
  if (!path || !PathFileExistsW(path))
    return 0;
  CSimpleRefCnt<CEncryptFile> file = GetEncryptFile(path, TRUE);
  if (!file) {
    WriteLog(kLogError, L"get CEncryptFile for %s failed with errno %u.", path, ::GetLastError());
    return 0;
  }
  if (!file->LoadData(text)) {
    WriteLog(kLogError, L"call pEncryptFile->LoadData failed with errno %u.", ::GetLastError());
    return 0;
  }
  if (route.routed())
    StoreRouted(route, text);
  return 1;
}

int WriteEncryptBufToFile(const wchar_t* path, const std::wstring& text) {
  // The key holds no trace of the format, so a routed text written here can also be read by
  // ReadFileToBuf or ReadUnicodeFileToBuf.
  const Route route = RouteOf(path, nullptr);
  if (route.routed()) {
    StoreRouted(route, text);
    return 1;
  }
  CSimpleRefCnt<CEncryptFile> file = GetEncryptFile(path, TRUE);
  if (!file) {
    WriteLog(kLogError, L"get CEncryptFile for %s failed with errno %u.", path ? path : L"", ::GetLastError());
    return 0;
  }
  if (!file->SaveData(text)) {
    WriteLog(kLogError, L"call pEncryptFile->SaveData failed with errno %u.", ::GetLastError());
    return 0;
  }
  return 1;
}

int ReadFileToBuf(const wchar_t* path, std::wstring& text) {
  const Route route = RouteOf(path, nullptr);
  if (route.routed() && ReadRouted(route, text))
    return 1;
  if (!path || !PathFileExistsW(path))
    return 0;
  const int ok = ZL::ReadFileToBuf(CString(path), text);
  if (route.routed() && ok)
    StoreRouted(route, text);
  return ok;
}

int WriteBufToFile(const wchar_t* path, const std::wstring& text) {
  const Route route = RouteOf(path, nullptr);
  if (route.routed()) {
    StoreRouted(route, text);
    return 1;
  }
  // Unrouted text is saved in code page 936 (GBK); characters outside it do not survive a round
  // trip.
  return path ? ZL::WriteBufToFile(CString(path), win::WideToMultiByte(text, 936)) : 0;
}

int ReadUnicodeFileToBuf(const wchar_t* path, std::wstring& text) {
  const Route route = RouteOf(path, nullptr);
  if (route.routed() && ReadRouted(route, text))
    return 1;
  if (!path || !PathFileExistsW(path))
    return 0;
  const int ok = ZL::ReadUnicodeFileToBuf(CString(path), text);
  if (route.routed() && ok)
    StoreRouted(route, text);
  return ok;
}

int WriteUnicodeBufToFile(const wchar_t* path, const std::wstring& text) {
  const Route route = RouteOf(path, nullptr);
  if (route.routed()) {
    StoreRouted(route, text);
    return 1;
  }
  if (!path)
    return 0;
  // Converts explicitly to two-byte units, since wchar_t is wider than that on some platforms.
  const std::string bytes = win::ToUtf16LE(text);
  return ZL::WriteBufToFile(CString(path), bytes);
}

int ReadStreamToBuf(const wchar_t* filePath, const wchar_t* streamPath, std::wstring& text) {
  // A null stream path is replaced by a non-null one, because RouteOf would take null to mean the
  // whole file and use the global domain.
  const Route route = RouteOf(filePath, streamPath ? streamPath : L"");
  if (route.routed() && ReadRouted(route, text))
    return 1;
  if (!filePath || !PathFileExistsW(filePath))
    return 0;
  ZL::CStorageStream stream;
  std::string bytes;
  if (!stream.Open(filePath, streamPath, false) || !stream.Read(bytes))
    return 0;
  text = win::MultiByteToWide(bytes, 936);
  if (route.routed())
    StoreRouted(route, text);
  return 1;
}

int WriteBufToStream(const wchar_t* filePath, const wchar_t* streamPath, const std::wstring& text) {
  const Route route = RouteOf(filePath, streamPath ? streamPath : L"");
  if (route.routed()) {
    StoreRouted(route, text);
    return 1;
  }
  ZL::CStorageStream stream;
  if (!stream.Open(filePath, streamPath, true))
    return 0;
  return stream.Write(win::WideToMultiByte(text, 936)) ? 1 : 0;
}

}  // namespace melodex
