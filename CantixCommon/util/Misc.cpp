/*
 * Collects helpers for opening URLs, splitting and checking text, comparing versions, reading JSON
 * and running functions on other threads. Navigate tries the shell first and falls back to
 * NavigateByIE. The two thread runners put a request on the caller's stack, pass its address to
 * the other thread and handle messages until the answer arrives. RunOnMainThread also needs the
 * main thread's message loop to hand its messages to ProcessMsgOnMainThread; without that the
 * caller keeps waiting.
 */
#include <CantixCommon/Misc.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <CantixCommon/Log.h>
#include <CantixCommon/UrlHelper.h>
#include <json/reader.h>
#include <win/file.h>
#include <win/process.h>
#include <win/shell.h>
#include <win/sync.h>
#include <win/text.h>
#include <win/thread.h>

#include <atomic>
#include <string>

namespace melodex {
namespace {

// Failed checks of this unit name it "Misc" with the line numbers its callers know.
void CheckFailed(int line, const wchar_t* check) {
  WriteLog(kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"Misc", line, check);
}

// Stays 0 until the load-time function below has run; RunOnMainThread then calls the function
// directly.
DWORD g_mainThreadId = 0;

// The library records the thread that loads it as the main thread.
__attribute__((constructor)) void RecordMainThread() {
  g_mainThreadId = GetCurrentThreadId();
}

// Lives on the stack of the waiting RunOnMainThread; its address travels in the wParam of the
// posted message.
struct MainThreadRequest {
  PFN_RUNONTHREAD fn;
  void* arg;
  DWORD callerThreadId;
};

// Shared between RunOnOtherThread and its worker. The result is stored before done is set, so
// whoever sees done as true also sees the finished result.
struct OtherThreadRequest {
  PFN_RUNONTHREAD fn;
  void* arg;
  DWORD callerThreadId;
  std::atomic<bool> done{false};
  DWORD result = 0;
};

DWORD WINAPI OtherThreadProc(LPVOID p) {
  auto* req = static_cast<OtherThreadRequest*>(p);
  // Copied up front because the request must not be touched once done is set: from then on the
  // caller may leave and take its stack frame along.
  DWORD caller = req->callerThreadId;
  req->result = req->fn(req->arg);
  req->done.store(true);
  // Wakes the caller, which may be asleep in GetMessageW and would not notice the flag by itself.
  PostThreadMessageW(caller, WM_USER, 0, 0);
  return 0;
}

}  // namespace

DWORD GetMainThreadId() {
  return g_mainThreadId;
}

// Refuses null and text that already starts or ends with a quote, leaving the output untouched.
// Empty text is accepted and gives just the two quotes.
BOOL AddQuotes(const wchar_t* origin, CStringW& quoted) {
  if (origin == nullptr) {
    CheckFailed(86, L"NULL != strOrigin");
    return FALSE;
  }
  CStringW text(origin);
  if (!text.IsEmpty() && (text[0] == L'"' || text[text.GetLength() - 1] == L'"')) {
    CheckFailed(89, L"strOrigin.Left(1) != L\"\\\"\" && strOrigin.Right(1) != L\"\\\"\"");
    return FALSE;
  }
  quoted = CStringW(L"\"") + text + L"\"";
  return TRUE;
}

BOOL Navigate(const wchar_t* url) {
  if (url == nullptr) {
    CheckFailed(102, L"strOriginURL != NULL");
    return FALSE;
  }
  WriteLog(kLogDebug, L"Navigate url[%s]", url);
  CStringW quoted;
  // Still useful as a check: a URL that begins or ends with a quote is refused before the shell
  // gets it.
  if (!AddQuotes(url, quoted)) {
    CheckFailed(108, L"AddQuotes(strOriginURL, strOpenURL)");
    return FALSE;
  }
  // The platform's shell takes the URL as one argument, never through a command line, so it gets the URL
  // itself; the quoted form only guarded the Windows shell's parsing.
  HINSTANCE ret = ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOWNORMAL);
  INT_PTR code = reinterpret_cast<INT_PTR>(ret);
  // ShellExecuteW reports success with a value above 32; smaller values are error codes.
  if (code > 32)
    return TRUE;
  WriteLog(kLogError, L"使用默认浏览器打开url失败。ShellExecute open url failed!retCode[0x%x]", static_cast<int>(code));
  return NavigateByIE(url);
}

BOOL NavigateByIE(const wchar_t* url) {
  if (url == nullptr) {
    CheckFailed(130, L"strOriginURL != NULL");
    return FALSE;
  }
  WriteLog(kLogDebug, L"NavigateByIE url[%s]", url);
  wchar_t folder[MAX_PATH] = {};
  CStringW iePath;
  if (SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE))
    iePath = folder;
  if (iePath.IsEmpty()) {
    CheckFailed(135, L"!strIEPath.IsEmpty()");
    return FALSE;
  }
  iePath += L"\\Internet Explorer\\iexplore.exe";
  iePath.Replace(L"\\", L"/");
  if (GetFileAttributesW(iePath) == INVALID_FILE_ATTRIBUTES) {
    WriteLog(kLogInfo, L"iexplore.exe not be found. [%s]", iePath.GetString());
    CheckFailed(141, L"FALSE");
    return FALSE;
  }
  CStringW quotedIE, quotedUrl;
  if (!AddQuotes(iePath, quotedIE)) {
    CheckFailed(146, L"AddQuotes(strIEPath, strQuotesIEPath)");
    return FALSE;
  }
  if (!AddQuotes(url, quotedUrl)) {
    CheckFailed(150, L"AddQuotes(strOriginURL, strQuotoesOpenURL)");
    return FALSE;
  }
  CStringW cmd = quotedIE + L" " + quotedUrl;
  // CreateProcessW may write into its command line, so it gets a modifiable string of its own.
  std::wstring line = cmd.str();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    WriteLog(kLogError, L"Create IE process failed!errCode[0x%x]", GetLastError());
    return FALSE;
  }
  // Closing the handles does not end the new process; it only gives up our hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  WriteLog(kLogDebug, L"Create IE process successful");
  return TRUE;
}

namespace {

// Appends to the output without clearing it. Empty pieces between separators are kept but an empty
// tail is dropped: "a,,b," gives "a", "" and "b". With an empty separator the whole text is one
// item. The line and check text belong to the caller, so the log names the right function.
template <class Item, class Convert>
BOOL SplitInto(const CStringW& text, std::vector<Item>& out, const CStringW& separator, int line,
               const wchar_t* check, Convert convert) {
  if (text.IsEmpty()) {
    CheckFailed(line, check);
    return FALSE;
  }
  CStringW rest = text;
  if (!separator.IsEmpty()) {
    int at;
    while ((at = rest.Find(separator.GetString())) >= 0) {
      out.push_back(convert(rest.Left(at)));
      // Only one character of the separator is consumed after each hit, as callers have always seen.
      rest = rest.Mid(at + 1);
    }
  }
  if (!rest.IsEmpty())
    out.push_back(convert(rest));
  return out.empty() ? FALSE : TRUE;
}

}  // namespace

// A piece that does not start with a number becomes 0, and text after the digits is ignored: "12b"
// gives 12.
BOOL SplitCommaNumbers(const CStringW& numbers, std::vector<int>& out, const CStringW& separator) {
  return SplitInto(numbers, out, separator, 219, L"!strNumbers.IsEmpty()",
                   [](const CStringW& part) { return static_cast<int>(wcstol(part.GetString(), nullptr, 10)); });
}

BOOL SplitString(const CStringW& combined, std::vector<CStringW>& out, const CStringW& separator) {
  return SplitInto(combined, out, separator, 246, L"!strCombin.IsEmpty()", [](const CStringW& part) { return part; });
}

// Compares parts as numbers, so "2.10" is newer than "2.9". Only the parts both sides have are
// compared: "2.1" and "2.1.5" give 0, as does an empty version against another one.
int CompareVersion(const CStringW& a, const CStringW& b) {
  std::vector<int> va, vb;
  SplitCommaNumbers(a, va, L".");
  SplitCommaNumbers(b, vb, L".");
  size_t n = std::min(va.size(), vb.size());
  for (size_t i = 0; i < n; ++i) {
    if (va[i] != vb[i])
      return va[i] < vb[i] ? -1 : 1;
  }
  return 0;
}

// Empty text passes, since no character fails the test.
BOOL IsDigitString(const CStringW& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    if (text[i] < L'0' || text[i] > L'9')
      return FALSE;
  }
  return TRUE;
}

// Looks at the characters only, not at the number of groups or their range, so "999.1" and empty
// text pass as well.
BOOL IsIPAddress(const wchar_t* text) {
  if (text == nullptr)
    return FALSE;
  for (; *text; ++text) {
    wchar_t c = *text;
    if (!((c >= L'0' && c <= L'9') || c == L'.' || c == L' ' || c == L'\t'))
      return FALSE;
  }
  return TRUE;
}

BOOL IsLegalUrl(const CStringW& url, int& streaming) {
  streaming = 0;
  UrlHelper helper;
  CStringW copy = url;
  if (!helper.ParseUrl(copy) || helper.m_strScheme.IsEmpty() || helper.m_nPort == 0)
    return FALSE;
  if (helper.m_nProtocol >= 2 && helper.m_nProtocol <= 6)
    streaming = 1;
  return TRUE;
}

// Searches the whole URL, not just its end, so a query after the extension does no harm:
// "a.flac?k=1" is found.
BOOL IsLossLessUrl(const CStringW& url) {
  CStringW lower = url;
  lower.MakeLower();
  return (lower.Find(L".ape") >= 0 || lower.Find(L".flac") >= 0 || lower.Find(L".tac") >= 0) ? TRUE : FALSE;
}

BOOL GetDiskSpaceInfo(const CStringW& folder, DWORD& totalMB, DWORD& freeMB) {
  ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(folder, &freeToCaller, &total, &totalFree))
    return FALSE;
  // Shifting by 20 bits turns bytes into whole megabytes and drops the rest. The free figure is
  // what the caller may use, which can be less than the total free space under a quota.
  totalMB = static_cast<DWORD>(total.QuadPart >> 20);
  freeMB = static_cast<DWORD>(freeToCaller.QuadPart >> 20);
  return TRUE;
}

// Asks which window lies at each corner of the screen and says yes when one and the same window
// holds all four. The last visible pixel is at width - 1 and height - 1.
BOOL IsFullScreenProgramRunning() {
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HWND a = WindowFromPoint(POINT{0, 0});
  HWND b = WindowFromPoint(POINT{0, h - 1});
  HWND c = WindowFromPoint(POINT{w - 1, 0});
  HWND d = WindowFromPoint(POINT{w - 1, h - 1});
  // Four empty corners are no program at all.
  return (a != nullptr && a == b && a == c && a == d) ? TRUE : FALSE;
}

// Runs fn on a new thread and waits for its result while still handling this thread's messages, so
// its windows stay responsive. A thread that cannot be started gives 0, the same as a function
// that returns 0.
DWORD RunOnOtherThread(PFN_RUNONTHREAD fn, void* arg) {
  OtherThreadRequest req;
  req.fn = fn;
  req.arg = arg;
  req.callerThreadId = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the reply needs our queue
  HANDLE thread = CreateThread(nullptr, 0, OtherThreadProc, &req, 0, nullptr);
  if (thread == nullptr)
    return 0;
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1)
      break;
    // A quit is kept even when it is the message that comes with the worker's end: it is posted again below.
    const bool isQuit = msg.message == WM_QUIT;
    if (isQuit) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
    }
    // The flag decides, not the message, so an unrelated WM_USER cannot end the wait too early.
    if (req.done.load())
      break;
    // The worker is still using the request on this stack, so a quit cannot end the wait yet.
    if (isQuit)
      continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The thread has only its post left to make; the request on our stack must outlive it.
  if (WaitForSingleObject(thread, 3000) != WAIT_OBJECT_0)
    WriteLog(kLogError, L"RunOnOtherThread: the worker did not end in time");
  CloseHandle(thread);
  // Put back only after the wait, so that the caller's own message loop still gets to see it.
  if (quit)
    PostQuitMessage(quitCode);
  return req.result;
}

// On the main thread fn is called directly, because a request posted to oneself would not be
// answered while waiting here.
DWORD RunOnMainThread(PFN_RUNONTHREAD fn, void* arg) {
  DWORD self = GetCurrentThreadId();
  if (self == g_mainThreadId || g_mainThreadId == 0)
    return fn(arg);
  MainThreadRequest req{fn, arg, self};
  MSG msg;
  // Makes sure this thread has a message queue before the request goes out; the answer could not
  // be posted to it otherwise.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  // The main thread's id in lParam marks the message as a request; the receiver checks it before
  // using wParam as a pointer.
  if (!PostThreadMessageW(g_mainThreadId, WM_USER, reinterpret_cast<WPARAM>(&req),
                          static_cast<LPARAM>(g_mainThreadId)))
    return 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1)
      return 0;
    // The answer is a WM_QUIT with this thread's id in lParam and the result in wParam. An
    // ordinary quit from PostQuitMessage has 0 in lParam.
    if (msg.message == WM_QUIT && msg.lParam == static_cast<LPARAM>(self))
      return static_cast<DWORD>(msg.wParam);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// To be called on the main thread with the messages from its loop. Messages without the request
// mark are ignored, so it can be given all of them.
void ProcessMsgOnMainThread(MSG msg) {
  if (msg.message != WM_USER || msg.lParam != static_cast<LPARAM>(g_mainThreadId) || msg.wParam == 0)
    return;
  auto* req = reinterpret_cast<MainThreadRequest*>(msg.wParam);
  DWORD result = req->fn(req->arg);
  // The last use of the request: once this is posted, the waiting caller may return and its stack
  // frame is gone.
  PostThreadMessageW(req->callerThreadId, WM_QUIT, result, static_cast<LPARAM>(req->callerThreadId));
}

// Strings are converted from the ANSI code page and integers are printed in decimal. Other kinds,
// such as booleans, fractions, null and arrays, give empty text.
CStringW Json2String(const Json::Value& value) {
  if (value.isString())
    return CStringW(win::MultiByteToWide(value.asString(), CP_ACP));
  if (value.type() == Json::intValue || value.type() == Json::uintValue)
    return CStringW(win::FormatW(L"%d", static_cast<int>(value.asLargestInt())));
  return CStringW();
}

// Reads the whole file in binary mode, so no line ends are changed, and then parses it in one go.
// FALSE means it could not be opened or parsed.
BOOL File2Json(const CStringW& path, Json::Value& value) {
  FILE* f = _wfopen(path, L"rb");
  if (f == nullptr)
    return FALSE;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  fclose(f);
  Json::Reader reader;
  return reader.parse(text, value, true) ? TRUE : FALSE;
}

// Multiplying by 4194304 moves the seconds up 22 bits and leaves the lower bits for the random
// number. Only the low 32 bits are kept, so the seconds part repeats every 1024 seconds; the
// result then fills the upper half of the id. Seconds 1 and random 5 give 4194309, and the id
// 18014419984318464.
CStringW MakeSearchId(long long seconds, unsigned random) {
  uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(seconds) * 4194304u + random);
  uint64_t id = static_cast<uint64_t>(h) << 32;
  return CStringW(win::FormatW(L"%I64u", id));
}

// Builds the id from the seconds since local midnight on January 1. When that count is not
// positive, as in the first second of the year, a random number up to 1073741824 takes its place.
CStringW GetSearchId() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  struct tm start = local;
  start.tm_mon = 0;
  start.tm_mday = 1;
  start.tm_hour = start.tm_min = start.tm_sec = 0;
  // Lets mktime work out daylight saving for January 1 itself, instead of keeping the setting that
  // holds today.
  start.tm_isdst = -1;
  long long s = static_cast<long long>(difftime(now, mktime(&start)));
  srand(static_cast<unsigned>(now));
  // The random numbers run over 0..32767, as the original runtime gave them.
  if (s <= 0)
    s = static_cast<long long>((static_cast<double>(rand() % 32768) / 32767.0) * 1073741824.0);
  return MakeSearchId(s, static_cast<unsigned>(rand() % 32768));
}

// The client type is the index: 0 to 4 become 4, 0, 3, 1 and 2. Values outside that range give -1.
int ClientSongType2ServerSongType(int clientType) {
  static const int kServer[] = {4, 0, 3, 1, 2};
  return (clientType >= 0 && clientType <= 4) ? kServer[clientType] : -1;
}

// Undoes the mapping above for server types 0 to 3, for example client 2 to server 3 and back.
// Server type 4 has no entry and gives -1, so client type 0 does not survive the round trip.
// Change both tables together.
int ServerSongType2ClientSongType(int serverType) {
  static const int kClient[] = {1, 3, 4, 2};
  return (serverType >= 0 && serverType <= 3) ? kClient[serverType] : -1;
}

}  // namespace melodex
