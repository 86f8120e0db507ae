#pragma once
// Whole-file text routines over plain, wide, encrypted files and named streams. Every routine first routes
// files that lie directly in the application data folder to the shared configuration store, which then takes
// the place of the disk for them (domain "DOMAIN_GLOBAL", key = the file name; for streams, domain = the file
// name, key = the stream path). Results: 1 success, 0 failure (last error and a log line). Any thread.
#include <CantixCommon/CEncryptFile.h>
#include <CantixCommon/CSimpleRefCnt.h>

#include <string>

namespace melodex {

// The cached or newly loaded file (paths compare without case); empty for a null path or a failed load. With
// `keep` the manager caches it until a flush finds it written and held by nobody else.
CSimpleRefCnt<CEncryptFile> GetEncryptFile(const wchar_t* path, BOOL keep);
void SynEcryptFileToDisk();
int ReadEncryptFileToBuf(const wchar_t* path, std::wstring& text);
int WriteEncryptBufToFile(const wchar_t* path, const std::wstring& text);
int ReadFileToBuf(const wchar_t* path, std::wstring& text);
int WriteBufToFile(const wchar_t* path, const std::wstring& text);
int ReadUnicodeFileToBuf(const wchar_t* path, std::wstring& text);
int WriteUnicodeBufToFile(const wchar_t* path, const std::wstring& text);
int ReadStreamToBuf(const wchar_t* filePath, const wchar_t* streamPath, std::wstring& text);
int WriteBufToStream(const wchar_t* filePath, const wchar_t* streamPath, const std::wstring& text);

}  // namespace melodex
