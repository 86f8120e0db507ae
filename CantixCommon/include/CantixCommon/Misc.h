#pragma once
// Small general helpers shared by the deliverables: opening a URL, comparing dotted versions, splitting texts,
// tests on names and URLs, disk space, and handing a call to another thread while the caller keeps its message
// loop alive. No state except where said.
#include <json/value.h>
#include <win/cstring.h>
#include <win/types.h>
#include <win/window.h>

#include <vector>

namespace melodex {

typedef DWORD (*PFN_RUNONTHREAD)(void* arg);

// The text between two double quotes; FALSE for null or a text that already starts or ends with a quote.
BOOL AddQuotes(const wchar_t* origin, CStringW& quoted);
// Opens the URL in the default browser, else in Internet Explorer.
BOOL Navigate(const wchar_t* url);
BOOL NavigateByIE(const wchar_t* url);

// -1, 0 or 1 over the components both versions have (1.2 equals 1.2.5).
int CompareVersion(const CStringW& a, const CStringW& b);
// Appends the parts between separators (empty parts included, a trailing empty one not); TRUE when the list
// is not empty. A part becomes the integer of its leading decimal digits.
BOOL SplitCommaNumbers(const CStringW& numbers, std::vector<int>& out, const CStringW& separator);
BOOL SplitString(const CStringW& combined, std::vector<CStringW>& out, const CStringW& separator);

BOOL IsDigitString(const CStringW& text);
BOOL IsIPAddress(const wchar_t* text);
// TRUE when it parses with a scheme and a port; `streaming` is 1 for MMS, MMSH, MMSU, MMST and RTSP.
BOOL IsLegalUrl(const CStringW& url, int& streaming);
BOOL IsLossLessUrl(const CStringW& url);

// TRUE when the list text (upper-case extensions, each with its dot and one blank after it) holds the path's
// extension.
BOOL IsSpecialFile(const CStringW& path, const CStringW& list);
// For a lyric file (".lrc" or ".zrc" anywhere, without case), the song file beside it: the stem before the
// first lyric extension + ".mp3", ".ape", ".flac", ".m4a" or ".wma", the first that exists (its name matched
// without case, as the original's file system did); `path` becomes that file's path as it is on disk. FALSE
// when none exists or the stem is empty; any other path is TRUE and left unchanged.
BOOL FindAssociateFile(CStringW& path);
// Writes and deletes folder + "TestCache.dat" ("\" or "/" added when missing); TRUE when the write succeeded.
BOOL IsCanWriteFile(const CStringW& folder);
// The "zldlhttpplay" switch of <application data>\MelodexNetwork.dat, read on the first call and kept.
BOOL IsZLDLHttpPlay();
// Ends with IDCANCEL every top-level dialog (class "#32770") whose parent chain holds `owner`.
void CloseDialogs(HWND owner);

// The maker's PC security suite: its install folder, the string "InstallDir" of HKEY_LOCAL_MACHINE
// "SOFTWARE\\Norvane\\PCSecurity" (32-bit view); empty when the suite is not installed.
CStringW GetPCSecurityInstallDir();
// TRUE when a process runs whose file name is the suite's real-time protection program "pcsecurityrtp.exe"
// (without case) and that program in the install folder is signed by the maker. Looked at only when a rate
// limiter allows (20 s, or every 20th call; else the last answer); once TRUE, TRUE for the process.
BOOL IsPCSecurityRunning();

// Total and caller-free megabytes of the volume holding `folder`.
BOOL GetDiskSpaceInfo(const CStringW& folder, DWORD& totalMB, DWORD& freeMB);
// TRUE when one window covers all four corners of the screen.
BOOL IsFullScreenProgramRunning();

// Runs `fn` on a new thread; the caller's queue keeps being pumped until it is done. A WM_QUIT seen meanwhile is
// posted again afterwards.
DWORD RunOnOtherThread(PFN_RUNONTHREAD fn, void* arg);
// Runs `fn` on the thread that loaded the library; that thread's loop must pass its messages to
// ProcessMsgOnMainThread. Called on the main thread itself it runs `fn` at once (waiting for itself would hang).
DWORD RunOnMainThread(PFN_RUNONTHREAD fn, void* arg);
void ProcessMsgOnMainThread(MSG msg);
// The thread recorded when the library was loaded.
DWORD GetMainThreadId();

// The image drawn at the mask's size (high-quality bicubic) with the mask's alpha (below 250 becomes 0), saved
// as PNG; TRUE when the PNG encoder was found and the save tried.
BOOL ConvertImageWithMask(const wchar_t* image, const wchar_t* mask, const wchar_t* output);

// A string value (read as code page 936) or an integer ("%d"); anything else gives the empty string.
CStringW Json2String(const Json::Value& value);
BOOL File2Json(const CStringW& path, Json::Value& value);

// Decimal digits of a fresh search id: (seconds into this year << 22 + a random number) in the upper 32 bits.
CStringW GetSearchId();
// The same from given parts (seconds into the year, random number), for callers that pick them.
CStringW MakeSearchId(long long seconds, unsigned random);

int ClientSongType2ServerSongType(int clientType);
int ServerSongType2ClientSongType(int serverType);

}  // namespace melodex
