#pragma once
// The ZL file, folder, name and object functions: whole-file reads and writes through ZL::CFile, folder
// creation, COM objects from a library file, the URL splitter, the client's own protocol links and the
// reversible coding of download keys into file names. Free functions without state; any thread. Paths may use
// "\" or "/" as separators (the shell's folders come back with "/").
#include <win/com.h>
#include <win/text.h>
#include <win/types.h>

#include <map>
#include <string>
#include <vector>

// URL schemes as the URL splitter reports them (the Internet library's values).
enum INTERNET_SCHEME {
  INTERNET_SCHEME_PARTIAL = -2,
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP,
  INTERNET_SCHEME_GOPHER,
  INTERNET_SCHEME_HTTP,
  INTERNET_SCHEME_HTTPS,
  INTERNET_SCHEME_FILE,
  INTERNET_SCHEME_NEWS,
  INTERNET_SCHEME_MAILTO,
  INTERNET_SCHEME_SOCKS,
  INTERNET_SCHEME_JAVASCRIPT,
  INTERNET_SCHEME_VBSCRIPT,
  INTERNET_SCHEME_RES,
};
#ifndef ERROR_INTERNET_INVALID_URL
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#endif

namespace ZL {

int ReadFileToBuf(CString path, std::string& bytes);
int ReadFileToBuf(CString path, std::vector<BYTE>& bytes);
int ReadUnicodeFileToBuf(CString path, std::wstring& text);
int ReadUtf8FileToWstring(CString path, std::wstring& text);
// First byte 0xEF: UTF-8; anything else: code page 936.
int ReadFileToBuf(CString path, std::wstring& text);
int WriteBufToFile(CString path, std::string bytes);
DWORD WriteBufToFile2(CString path, const BYTE* data, DWORD n);

// The module's file path up to and including its last separator.
CString GetFolder(HINSTANCE module);
// <application data>\Norvane\Vocora\ ; empty when the shell folder is unknown.
CString GetAppDataFolder();
// melodex::GetTempFolder: the cache root + "Temp/".
CString GetTempFolder();
CString GetFileNameFormPath(CString path);
CString GetFileNameWithoutExtension(CString path);
// Creates every missing level of the path's folder (a path not ending in a separator stands for its folder).
int CreateDirectoryW(CString path);
bool OpenFolder(const CString& path);
// True when the system's major version (melodex::GetOsVersion, read once) is above 5.
bool IsWindowsVista();

// A COM object from a server library given by path, without the registry: the library's DllGetClassObject
// gives the class factory of `clsid`, whose CreateInstance(outer, iid, object) makes it. *object is null on
// failure; E_FAIL when the library or its export is missing, else the answer of the last step that ran.
HRESULT CreateObjectFromFile(CString dllPath, IUnknown* outer, REFCLSID clsid, REFIID iid, void** object);

// Splits a URL after canonicalising it without encoding ("." and ".." path segments resolved, the scheme in
// lower case, "/" for an empty path). `path` is the URL path with its query and fragment; `port` is the URL's
// or the scheme's default (0 for schemes without one). False (and the last error) for an empty URL, one
// without a scheme, a bad port, a host of 256 characters or more, or a canonical form of 2084 or more.
bool ParseURLW(CString url, INTERNET_SCHEME& scheme, CString& host, CString& path, WORD& port);

// Links of the form zlkaro://<host>? followed by query pairs; the first value of a key wins.
extern const wchar_t kNimboUrlPrefix[];
void AnalyzeNimboUrl(CString& link, std::map<CString, CString>& params);

CString ConvertToMultiDldKey(CString& key);
CString ConvertToMultiDldFileName(CString& coded);

}  // namespace ZL
