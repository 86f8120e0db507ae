/*
 * Creates the client's host objects on demand, finds windows by name and supplies the device id.
 * The four host getters that create something go through Hand, which fills a slot once under
 * m_lock and gives each caller a reference of its own. Window handles come from ClientWindows,
 * which has a separate lock. GetUdid prefers the stored id, makes one when there is none, and
 * leaves the disk write to a thread that JoinSaver waits for.
 */
#include "CantixHost/CCantixUICore.h"

#include "CantixHost/CantixUIModule.h"

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <CantixCommon/ZLFileApi.h>
#include <CantixLogin/LoginHost.h>
#include <HBHost/CantixUIGuids.h>
#include <HBHost/ClientWindows.h>
#include <win/oleauto.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace {

const wchar_t kReportDomain[] = L"ServerReport_";
const wchar_t kUdidKey[] = L"local_udid";

// The store of a new device id is saved on a thread of its own: the id is first asked for by the first request
// of a new installation, which would otherwise wait for the disk (two synced files, hundreds of milliseconds on a
// busy disk). The process joins the thread at exit, before the stores' own exit save.
std::mutex g_saverLock;
// A pointer that is never deleted: destroying a std::thread that is still joinable would end the
// process through std::terminate.
std::thread* g_saver = nullptr;

// May run more than once, at exit and from WaitForDeviceIdSave: after the first join the thread is
// no longer joinable, and with no new id there is no thread. The saving thread does not take
// g_saverLock, so holding it during the join cannot deadlock.
void JoinSaver() {
  std::lock_guard<std::mutex> hold(g_saverLock);
  if (g_saver && g_saver->joinable())
    g_saver->join();
}

void SaveInBackground(IConfigInfo* store) {
  std::lock_guard<std::mutex> hold(g_saverLock);
  if (g_saver)
    return;  // the id is made once per process
  // The thread gets the bare pointer, so the store must live until the join is done.
  g_saver = new std::thread([store] {
    if (!store->Save())
      melodex::WriteLog(melodex::kLogError, L"CCantixUICore::GetUdid, the store did not save the device id");
  });
  std::atexit(&JoinSaver);
}

std::wstring NewUdid() {
  std::random_device random;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Halves 1
  // and 5 give 4294967296 + 5, the text "4294967301".
  const unsigned long long value = (static_cast<unsigned long long>(random()) << 32) | random();
  return std::to_wstring(value);
}

}  // namespace

CCantixUICore* CCantixUICore::Instance() {
  // The initializer of a local static runs once even when first calls race, so no caller sees the
  // core before it has its own reference.
  static CCantixUICore* core = [] {
    auto* made = new CCantixUICore;
    made->AddRef();  // the library's own: the core lives as long as the process
    return made;
  }();
  return core;
}

STDMETHODIMP CCantixUICore::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_ICantixUICore)
    return E_NOINTERFACE;
  *ppv = static_cast<ICantixUICore*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CCantixUICore::AddRef() {
  return ++m_refs;
}

// The object is never deleted (the library's statics point at it); the count stops at 0.
STDMETHODIMP_(ULONG) CCantixUICore::Release() {
  ULONG n = m_refs.load();
  // A failed exchange reloads n, so the test against 0 is repeated with the current count. From 2
  // it stores 1 and returns 1; at 0 the loop is skipped and 0 is returned.
  while (n > 0 && !m_refs.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0 ? n - 1 : 0;
}

// The address is that of the live block, not a copy: the caller must not free it, and a later
// SetMainWnd shows through it.
STDMETHODIMP CCantixUICore::GetGlobalInterface(void** out) {
  if (!out)
    return E_POINTER;
  *out = ClientWindows::GetGlobalData();
  return S_OK;
}

HRESULT CCantixUICore::Hand(IUnknown*& slot,
                            const std::wstring& file,
                            REFCLSID clsid,
                            REFIID iid,
                            IUnknown** out,
                            bool assertOnFailure) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  // Held across the creation, so two first callers cannot make two objects. It is recursive, so a
  // creation that calls back into the core on the same thread gets through.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (!slot) {
    IUnknown* made = nullptr;
    // A success code with a null object counts as failure too. The slot then stays null and the
    // next call tries again.
    if (FAILED(ZL::CreateObjectFromFile(file.c_str(), nullptr, clsid, iid, reinterpret_cast<void**>(&made))) || !made) {
      if (assertOnFailure)
        melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"CantixUICore",
                          __LINE__, L"SUCCEEDED(CreateObjectFromFile(CLSID_CantixHBHost)) && m_pHBHost");
      return E_FAIL;
    }
    // The slot keeps the reference that came with the creation.
    slot = made;
  }
  // Adds the caller's own reference, which the caller releases. The pointer is a plain IUnknown,
  // to be queried for the interface wanted.
  return slot->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

STDMETHODIMP CCantixUICore::GetHBHost(IUnknown** out) {
  return Hand(m_hbHost, CantixUIFile(), CLSID_CantixHBHost, IID_IHBHost, out, true);
}

STDMETHODIMP CCantixUICore::GetApiSvr(IUnknown** out) {
  if (out)
    *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCantixUICore::GetApiCli(IUnknown** out) {
  return Hand(m_apiCli, GetInterfaceLibraryFolder() + L"CantixApi.dll", CLSID_CantixApiCli, IID_ICantixApiCli, out,
              false);
}

STDMETHODIMP CCantixUICore::GetLoginHost(IUnknown** out) {
  return Hand(m_loginHost, GetInterfaceLibraryFolder() + L"CantixLogin.dll", CLSID_CantixLoginHost, IID_ILoginHost, out,
              false);
}

STDMETHODIMP CCantixUICore::CheckPointer(void* p) {
  return p ? S_OK : E_POINTER;
}

STDMETHODIMP CCantixUICore::Nop() {
  return S_OK;
}

STDMETHODIMP CCantixUICore::GetHwndByName(HWND* out, BSTR name, LONG) {
  if (!out)
    return E_POINTER;
  // Uses the length stored with the BSTR. A null name becomes an empty one and ends in E_FAIL; the
  // comparison is case-sensitive, so "mainwnd" is not found.
  const std::wstring n = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
  HWND hwnd;
  if (n == L"MainWnd" || n == L"DaemonWnd")
    hwnd = ClientWindows::GetMainWnd();
  else if (n == L"RecordSongWnd")
    hwnd = ClientWindows::GetRecordSongWnd();
  else
    return E_FAIL;
  *out = hwnd;
  return hwnd ? S_OK : E_FAIL;
}

STDMETHODIMP CCantixUICore::GetShellHost(IUnknown** out) {
  return Hand(m_shellHost, CantixUIFile(), CLSID_CantixShellHost, IID_IShellHost, out, false);
}

void CCantixUICore::WaitForDeviceIdSave() {
  JoinSaver();
}

STDMETHODIMP CCantixUICore::GetUdid(BSTR* out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  // Covers the reading and the making, so callers that race on the first use get the same id.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  if (m_udid.empty()) {
    auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
    wchar_t* stored = nullptr;
    // The text is copied and then given back to the store that allocated it. An empty stored id
    // leaves m_udid empty and is replaced like a missing one.
    if (store && store->GetString(kReportDomain, kUdidKey, &stored) && stored) {
      m_udid = stored;
      store->FreeString(stored);
    }
    if (m_udid.empty()) {
      // Without a store the id still serves this process, but the next start makes another.
      m_udid = NewUdid();
      if (store) {
        // Set before the saving thread starts, so that the save includes it.
        store->SetString(kReportDomain, kUdidKey, m_udid.c_str());
        SaveInBackground(store);
      }
    }
  }
  *out = SysAllocStringLen(m_udid.data(), UINT(m_udid.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CCantixUICore::AlwaysFails() {
  return E_FAIL;
}

STDMETHODIMP CCantixUICore::GetNamedValue(BSTR, VARIANT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CCantixUICore::Reserved() {
  return E_NOTIMPL;
}
