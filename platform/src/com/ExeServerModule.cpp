// The executable server of a class library (win/localserver.h).
#include <stdlib.h>
#include <wctype.h>

#include <string>

#include <win/clock.h>
#include <win/localserver.h>
#include <win/process.h>
#include <win/window.h>

namespace win {
namespace {

// Runs a server process from its command line to its end. A registration switch makes Run call the
// registrar and return; otherwise it registers the class factories and pumps messages. A timer on
// that same loop watches the lock and object counts: after a full idle period the factories are
// revoked, and after a further pause the loop ends. The constructor lets environment variables
// replace the default times, and SetTimes replaces both, so it has to come before Run.
DWORD TimeFromEnvironment(const char* name, DWORD fallback) {
  const char* v = getenv(name);
  if (!v || !*v)
    return fallback;
  char* end = nullptr;
  unsigned long ms = strtoul(v, &end, 10);
  // The whole text must be a number of at most 3600000: "250" gives 250, while "250ms" gives the
  // fallback.
  return *end || ms > 3600000ul ? fallback : DWORD(ms);
}

bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  std::wstring_view bv(b);
  if (a.size() != bv.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (towlower(a[i]) != towlower(bv[i]))
      return false;
  return true;
}

// State of one Run. While quitAt is 0 the server is still open to new clients; once set, it is the
// time at which the loop ends.
struct Watch {
  ExeServerModule* module;
  std::vector<DWORD> cookies;
  uint64_t idleSince;
  uint64_t quitAt = 0;  // set once the factories are revoked
};

}  // namespace

ExeServerModule::ExeServerModule(std::vector<Class> classes, Registrar registrar)
    : classes_(std::move(classes)), registrar_(std::move(registrar)) {
  idleMs_ = TimeFromEnvironment("VOCORA_LOCAL_SERVER_IDLE_MS", idleMs_);
  pauseMs_ = TimeFromEnvironment("VOCORA_LOCAL_SERVER_PAUSE_MS", pauseMs_);
}

void ExeServerModule::SetTimes(DWORD idleMs, DWORD pauseMs) {
  idleMs_ = idleMs;
  pauseMs_ = pauseMs;
}

HRESULT ExeServerModule::Run(LPCWSTR commandLine) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine ? commandLine : L"", &argc);
  int registration = -1;  // 0 remove, 1 add
  bool perUser = false;
  // Index 0 is the program name. The first recognised switch ends the search, and unknown
  // arguments are passed over.
  for (int i = 1; argv && i < argc && registration < 0; ++i) {
    std::wstring arg = argv[i];
    if (arg.size() < 2 || (arg[0] != L'-' && arg[0] != L'/'))
      continue;
    arg.erase(0, 1);
    static const struct {
      const wchar_t* name;
      int add;
      bool perUser;
    } kSwitches[] = {{L"RegServer", 1, false},
                     {L"UnregServer", 0, false},
                     {L"RegServerPerUser", 1, true},
                     {L"UnregServerPerUser", 0, true}};
    for (auto& s : kSwitches)
      if (SameNoCase(arg, s.name)) {
        registration = s.add;
        perUser = s.perUser;
      }
  }
  free(argv);
  if (registration >= 0)
    return registrar_ ? registrar_(registration == 1, perUser) : S_OK;

  Watch watch{this, {}, NowMs()};
  for (const Class& c : classes_) {
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(c.clsid, c.factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // All classes are served or none: the factories registered so far are revoked before the error
    // is returned.
    if (FAILED(hr)) {
      for (DWORD k : watch.cookies)
        CoRevokeClassObject(k);
      return hr;
    }
    watch.cookies.push_back(cookie);
  }
  // The watch looks at the counts from the loop's own timer: the end is decided on the loop's thread.
  static const ATOM kClass = [] {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"VocoraExeServerWatch";
    return RegisterClassExW(&wc);
  }();
  HWND timerWindow = kClass ? CreateWindowExW(0, L"VocoraExeServerWatch", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                              nullptr, nullptr)
                            : nullptr;
  // A quarter of the shorter time, held between 10 and 100 ms; a pause of 0 is left out. Idle 5000
  // with pause 1000 gives 250, so 100; idle 200 with pause 0 gives 50.
  UINT tick = std::max<UINT>(10, std::min<UINT>(100, UINT(std::min(idleMs_, pauseMs_ ? pauseMs_ : idleMs_) / 4)));
  if (!timerWindow || !SetTimer(timerWindow, 1, tick, nullptr)) {
    for (DWORD k : watch.cookies)
      CoRevokeClassObject(k);
    if (timerWindow)
      DestroyWindow(timerWindow);
    return E_FAIL;
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.hwnd == timerWindow && m.message == WM_TIMER) {
      uint64_t now = NowMs();
      if (watch.quitAt) {
        if (now >= watch.quitAt)
          break;
      } else if (locks_.load() > 0 || LocalServerObjectCount() > 0) {
        // Any use restarts the idle period, so only an unbroken stretch without locks and objects
        // counts.
        watch.idleSince = now;
      } else if (now - watch.idleSince >= idleMs_) {
        for (DWORD k : watch.cookies)
          CoRevokeClassObject(k);
        watch.cookies.clear();
        // Messages are still pumped during the pause, so calls already queued can be served. The
        // counts are no longer looked at from here on.
        watch.quitAt = now + pauseMs_;
      }
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // Empty after an idle end; still filled when the loop was ended by WM_QUIT or a GetMessageW
  // error.
  for (DWORD k : watch.cookies)
    CoRevokeClassObject(k);
  KillTimer(timerWindow, 1);
  DestroyWindow(timerWindow);
  return S_OK;
}

}  // namespace win
