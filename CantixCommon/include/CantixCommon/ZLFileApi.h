#pragma once
// The ZL file, folder and name functions: whole-file reads and writes through ZL::CFile, folder creation, the
// client's own protocol links and the reversible coding of download keys into file names. Free functions
// without state; any thread. Paths may use "\" or "/" as separators (the shell's folders come back with "/").
#include <win/text.h>
#include <win/types.h>

#include <map>
#include <string>
#include <vector>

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
CString GetFileNameFormPath(CString path);
CString GetFileNameWithoutExtension(CString path);
// Creates every missing level of the path's folder (a path not ending in a separator stands for its folder).
int CreateDirectoryW(CString path);
bool OpenFolder(const CString& path);

// Links of the form zlkaro://<host>? followed by query pairs; the first value of a key wins.
extern const wchar_t kNimboUrlPrefix[];
void AnalyzeNimboUrl(CString& link, std::map<CString, CString>& params);

CString ConvertToMultiDldKey(CString& key);
CString ConvertToMultiDldFileName(CString& coded);

}  // namespace ZL
