#pragma once
// The UI core: one object per process, which every creation through the class object hands out with a
// reference (the library keeps one of its own). It makes each host once (from this library's file, from the
// bridge's and from the login library's, all in the program folder) and keeps it; it finds the named windows
// and keeps the device id. Any thread.
#include <atomic>
#include <mutex>

#include "CantixInterface_Common.h"

class CCantixUICore : public ICantixUICore {
 public:
  // The process's object, made on the first call (with the library's own reference).
  static CCantixUICore* Instance();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // The core's CantixGlobalData block.
  STDMETHODIMP GetGlobalInterface(void** out) override;
  STDMETHODIMP GetHBHost(IUnknown** out) override;
  // Not served: the bridge server is reached through the getters (E_NOTIMPL).
  STDMETHODIMP GetApiSvr(IUnknown** out) override;
  STDMETHODIMP GetApiCli(IUnknown** out) override;
  STDMETHODIMP GetLoginHost(IUnknown** out) override;
  // S_OK for a pointer that is not null, else E_POINTER.
  STDMETHODIMP CheckPointer(void* p) override;
  STDMETHODIMP Nop() override;
  // "MainWnd" and "DaemonWnd": the main window, "RecordSongWnd": the record-song dialog; S_OK when the handle
  // written is not null. Another name gives E_FAIL and writes nothing.
  STDMETHODIMP GetHwndByName(HWND* out, BSTR name, LONG unused) override;
  // E_FAIL until the library serves the shell host's class.
  STDMETHODIMP GetShellHost(IUnknown** out) override;
  // The device id: read from the configuration store ("ServerReport_"/"local_udid") once, or made (a random
  // 64-bit number in decimal), stored and saved. A new BSTR for the caller; E_POINTER for a null out.
  // Makes the device id on first use; a new one is stored without waiting for the disk (WaitForDeviceIdSave).
  STDMETHODIMP GetUdid(BSTR* out) override;
  // Returns once a new device id's store is on disk.
  static void WaitForDeviceIdSave();
  STDMETHODIMP AlwaysFails() override;
  STDMETHODIMP GetNamedValue(BSTR name, VARIANT* value) override;
  STDMETHODIMP Reserved() override;

 private:
  CCantixUICore() = default;
  // Makes *slot once from a library file; then queries it for IUnknown into out.
  HRESULT Hand(IUnknown*& slot,
               const std::wstring& file,
               REFCLSID clsid,
               REFIID iid,
               IUnknown** out,
               bool assertOnFailure);

  std::atomic<ULONG> m_refs{0};
  std::recursive_mutex m_lock;
  IUnknown* m_hbHost = nullptr;
  IUnknown* m_apiCli = nullptr;
  IUnknown* m_loginHost = nullptr;
  IUnknown* m_shellHost = nullptr;
  std::wstring m_udid;
};
