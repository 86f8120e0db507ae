/*
 * Receives WM_COPYDATA blocks at a hidden window and fires them as events to the advised sinks; in
 * the other direction it packs a command line and sends it to whichever bridge window exists.
 * Advise makes the window and ties it to the object through GWLP_USERDATA, and the last Unadvise
 * or the destructor cuts that tie. WndProc looks the server up under g_windowLock and takes a
 * reference before OnCopyData parses the block. Where both locks are held, m_adviseLock is taken
 * first.
 */
#include "CCantixApiSvr.h"

#include <CantixApi/CBinDataIO.h>
#include <CantixCommon/Log.h>
#include <win/thread.h>
#include <win/window.h>

#include "CantixApiModule.h"

#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif

namespace {

// Guards the tie between a bridge window and its server: the window's procedure takes its server under it,
// a server going away unties itself under it.
std::mutex g_windowLock;

}  // namespace

CCantixApiSvr::EventsPoint::EventsPoint(CCantixApiSvr* owner)
    : win::ConnectionPointImpl(owner, IID__ICCantixApiSvrEvents), m_owner(owner) {}

STDMETHODIMP CCantixApiSvr::EventsPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  std::lock_guard<std::recursive_mutex> hold(m_owner->m_adviseLock);
  HRESULT hr = win::ConnectionPointImpl::Advise(pUnkSink, pdwCookie);
  // With a window already up this passes at once. If none can be made, the sink is taken out again
  // and the cookie zeroed, so a failed Advise leaves the caller nothing to undo.
  if (SUCCEEDED(hr) && !m_owner->WindowUp()) {
    win::ConnectionPointImpl::Unadvise(*pdwCookie);
    *pdwCookie = 0;
    hr = E_FAIL;
  }
  return hr;
}

STDMETHODIMP CCantixApiSvr::EventsPoint::Unadvise(DWORD dwCookie) {
  std::lock_guard<std::recursive_mutex> hold(m_owner->m_adviseLock);
  const HRESULT hr = win::ConnectionPointImpl::Unadvise(dwCookie);
  // Only a successful removal can take the window down: of two sinks, the first to leave brings
  // the count to 1 and the window stays, the second brings it to 0. An unknown cookie changes
  // nothing.
  if (SUCCEEDED(hr) && Count() == 0)
    m_owner->WindowDown();
  return hr;
}

// Starts with no references; whoever creates the object must add the first one, as the class
// factory does before it queries for an interface.
CCantixApiSvr::CCantixApiSvr() : m_point(this) {
  cantixapi::ObjectMade();
}

CCantixApiSvr::~CCantixApiSvr() {
  {
    std::lock_guard<std::recursive_mutex> hold(m_adviseLock);
    // Cuts the window's tie while the members still exist. A window procedure that looked the
    // server up just before finds the count at 0 and gets no reference.
    WindowDown();
  }
  m_point.UnadviseAll();
  cantixapi::ObjectGone();
}

STDMETHODIMP CCantixApiSvr::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // Both bases derive from IUnknown; answering it from the same one each time keeps the pointer
  // equal, which COM callers rely on to compare objects.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ICCantixApiSvr)
    *ppv = static_cast<ICCantixApiSvr*>(this);
  else if (riid == IID_IConnectionPointContainer)
    *ppv = static_cast<IConnectionPointContainer*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CCantixApiSvr::AddRef() {
  return ++m_refs;
}

STDMETHODIMP_(ULONG) CCantixApiSvr::Release() {
  // Kept in a local, because the object may be gone by the time the count is returned.
  const ULONG left = --m_refs;
  if (left == 0)
    delete this;
  return left;
}

bool CCantixApiSvr::TryAddRef() {
  // A plain increment could lift 0 to 1 on an object whose destructor has begun. If n is 2 and
  // another thread releases meanwhile, the exchange fails and reloads n as 1, and the next try
  // stores 2; a reload of 0 ends the loop with false.
  ULONG n = m_refs.load();
  while (n != 0)
    if (m_refs.compare_exchange_weak(n, n + 1))
      return true;
  return false;
}

STDMETHODIMP CCantixApiSvr::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo)
    *pctinfo = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiSvr::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo)
    *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiSvr::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiSvr::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiSvr::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  if (ppEnum)
    *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixApiSvr::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (!ppCP)
    return E_POINTER;
  *ppCP = nullptr;
  if (riid != IID__ICCantixApiSvrEvents)
    return CONNECT_E_NOCONNECTION;
  *ppCP = &m_point;
  m_point.AddRef();
  return S_OK;
}

STDMETHODIMP CCantixApiSvr::RollbackCmdLine(BSTR commandLine) {
  // Taking the length from the BSTR keeps embedded zeros; a null argument is sent as an empty
  // text.
  const std::wstring text = commandLine ? std::wstring(commandLine, SysStringLen(commandLine)) : std::wstring();
  std::vector<BYTE> block;
  if (!CBinDataIO(CBinDataIO::kCmdLine, 0, text).Write(block)) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiSvr::RollbackCmdLine, no payload for %u characters",
                      unsigned(text.size()));
    return E_FAIL;
  }
  HWND hwnd = FindWindowW(kCantixBridgeWindowName, kCantixBridgeWindowName);
  if (!hwnd) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiSvr::RollbackCmdLine, no bridge window");
    return E_FAIL;
  }
  COPYDATASTRUCT cds{CBinDataIO::kCmdLine, DWORD(block.size()), block.data()};
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                                           kCantixBridgeSendTimeoutMs, &answer);
  melodex::WriteLog(sent && answer ? melodex::kLogInfo : melodex::kLogError,
                    L"CCantixApiSvr::RollbackCmdLine sent: ret: %d, answer: %d, error: %u", int(sent), int(answer),
                    sent ? 0u : unsigned(GetLastError()));
  // Success needs both a completed send and a nonzero answer, so S_OK means that the receiving
  // window accepted the block. The call blocks until then, for up to the send time-out.
  return sent && answer ? S_OK : E_FAIL;
}

// Called from Advise under m_adviseLock. The calling thread becomes the window's owner, so it must
// be one that takes messages.
bool CCantixApiSvr::WindowUp() {
  if (m_hWnd)
    return true;
  // Runs once per process and its result is remembered, so after a failed registration each later
  // call fails too.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &CCantixApiSvr::WndProc;
    wc.lpszClassName = kCantixBridgeWindowName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return false;
    cantixapi::KeepLoaded();
    return true;
  }();
  if (!registered) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiSvr, bridge window class not registered: %u",
                      unsigned(GetLastError()));
    return false;
  }
  // Without WS_VISIBLE and with no size nothing shows, yet it is a top-level window, which is what
  // FindWindowW searches.
  HWND hwnd = CreateWindowExW(0, kCantixBridgeWindowName, kCantixBridgeWindowName, WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr);
  if (!hwnd) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiSvr, bridge window not created: %u", unsigned(GetLastError()));
    return false;
  }
  {
    // Until the tie is set, a block that reaches the window finds no server and is answered FALSE.
    std::lock_guard<std::mutex> hold(g_windowLock);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  m_hWnd = hwnd;
  m_wndThread = GetCurrentThreadId();
  return true;
}

void CCantixApiSvr::WindowDown() {
  HWND hwnd = m_hWnd;
  if (!hwnd)
    return;
  // Cleared first, so a second call, such as the destructor's after the last Unadvise, returns at
  // once.
  m_hWnd = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_windowLock);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  // A window is destroyed on its own thread and not from inside its own procedure: otherwise it closes itself
  // the next time its thread takes messages.
  if (GetCurrentThreadId() == m_wndThread && m_dispatching == 0)
    DestroyWindow(hwnd);
  else
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK CCantixApiSvr::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_COPYDATA && msg != WM_CLOSE)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  CCantixApiSvr* server = nullptr;
  {
    // Lookup and reference belong in one hold of the lock: the destructor needs the same lock to
    // cut the tie, so the object cannot vanish between the two.
    std::lock_guard<std::mutex> hold(g_windowLock);
    server = reinterpret_cast<CCantixApiSvr*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (server && !server->TryAddRef())
      server = nullptr;
  }
  if (msg == WM_CLOSE) {
    // Only a window that its server let go of closes.
    if (server)
      server->Release();
    else
      DestroyWindow(hwnd);
    return 0;
  }
  if (!server)
    return FALSE;
  const BOOL answer = server->OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
  // This may be the last reference and delete the server, so the answer was saved in a local
  // before.
  server->Release();
  return answer;
}

BOOL CCantixApiSvr::OnCopyData(const COPYDATASTRUCT* cds) {
  CBinDataIO payload;
  if (!cds || !payload.Read(cds->dwData, cds->lpData, cds->cbData)) {
    melodex::WriteLog(melodex::kLogError, L"CCantixApiSvr, malformed bridge block refused: kind %u, %u bytes",
                      cds ? unsigned(cds->dwData) : 0u, cds ? unsigned(cds->cbData) : 0u);
    return FALSE;
  }
  const std::wstring& text = payload.GetText();
  // One string serves every sink and is freed after the loop, so a sink that wants to keep the
  // text must copy it.
  BSTR bstr = SysAllocStringLen(text.data(), UINT(text.size()));
  if (!bstr)
    return FALSE;
  // A count and not a flag: a sink that runs a message loop can let a second block in, and the
  // inner call then goes from 2 back to 1. While it is above 0, WindowDown posts WM_CLOSE and does
  // not destroy the window.
  ++m_dispatching;
  if (payload.GetKind() == CBinDataIO::kXmlCmd) {
    const LONG identifier = payload.GetIdentifier();
    m_point.ForEachAdvisedSink<_ICCantixApiSvrEvents>(
        [&](_ICCantixApiSvrEvents* sink) { sink->OnRecvFakeAsyncXmlCmd(identifier, bstr); });
  } else {
    m_point.ForEachAdvisedSink<_ICCantixApiSvrEvents>([&](_ICCantixApiSvrEvents* sink) { sink->OnRecvCmdLine(bstr); });
  }
  --m_dispatching;
  SysFreeString(bstr);
  // Says that the block was well formed and fired; what the sinks returned is not looked at.
  return TRUE;
}
