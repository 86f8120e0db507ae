#pragma once
// The updater's data folder (<application data>\VocoraUp): the package file, its detached signature, the marker
// folders "Force" and "Recommend", and the start of a package once its signature verifies. The updater window
// calls these on its UI thread; g_strMelodexUpExePath is the package the window downloads into or runs.
#include <win/cstring.h>
#include <win/types.h>

#include <string>
#include <vector>

#ifndef TRUST_E_NOSIGNATURE
#define TRUST_E_NOSIGNATURE ((DWORD)0x800B0100L)
#endif
#ifndef TRUST_E_BAD_DIGEST
#define TRUST_E_BAD_DIGEST ((DWORD)0x80096010L)
#endif

extern CString g_strMelodexUpExePath;
extern const wchar_t g_strPostFixForce[];   // "Force"
extern const wchar_t g_strPostFixRecommend[];  // "Recommend"

// The data folder, without a trailing separator; empty without an application-data folder.
CString GetCantixUpDataDir();
// Removes the folder and everything in it; a symbolic link is removed as an entry and never followed. Nonzero
// when the folder itself is gone.
BOOL DeleteDir(const CString& folder);
// Removes the data folder (markers included) when it exists.
void CleanSetupEnvironment();
// An emptied data folder and g_strMelodexUpExePath = <folder>\VocoraUpManual, then + "ZLDL" (channel 2) or
// "Http" (any other channel) and ".exe".
void SetDownLoadPathNameBegin();
void SetDownLoadPathNameEnd(DWORD uDownloadType);

// The packages (files "*.exe", the extension compared with case, full paths) of the data folder; true when there
// is at least one and the folder "Force" exists.
bool IsMelodexPackageReady(std::vector<std::wstring>& packages);
// The last of the packages in ordinal order; empty for none.
std::wstring ChooseMelodexPackage(std::vector<std::wstring> packages);

// True for one to four dot-separated decimal numbers (a package version that may name a marker file).
bool IsPacketVersionName(const std::wstring& version);
// The empty file <data folder>\<marker>\<version>; 0 or E_FAIL (a version that is no version name is refused).
HRESULT CreateUpdateMarker(const wchar_t* marker, const std::wstring& version);

// Starts g_strMelodexUpExePath once its signature ("<package>.sig", the product's pinned key) verifies on the
// file held open, and, when the check's `packetSize` is not 0, its size matches; in forced mode with "/s",
// "/run", "-d=<program folder>". The data folder is removed afterwards, started or not. A start that fails
// shows the free-space box when five times the downloaded `packageSize` exceeds the free bytes. 0 when it
// started or the box was shown, E_FAIL otherwise; `signatureRefused` tells a package refused by its check.
HRESULT StartPackageSetup(DWORD updateMode, uint32_t packageSize, uint32_t packetSize,
                          bool* signatureRefused = nullptr);
