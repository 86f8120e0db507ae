#pragma once
// CPWHBFlash wraps the engine's Flash element: it loads a movie, plays and stops it through the Flash control's
// automation interface, calls its ActionScript functions, and is the element's ActiveX host, handing FSCommand
// and FlashCall events to an owner callback. This platform has no Flash control: the element offers no
// automation interface, so IsFlash() is FALSE, Play/Stop do nothing and CallFunction answers "" — movies are
// not played. FlashVerCheck tells whether a Flash control of version 8 or later is registered. UI thread only.
#include <CantixHBWrapper/IUnknownEventImpl.h>
#include <CantixHBWrapper/PWHBElementRef.h>
#include <HB/HB.h>
#include <win/registry.h>

#include <string>

// The owner's side: FSCommand (command, arguments) and FlashCall (request, "").
struct IPWHBFlashCallBack : public IUnknown {
  STDMETHOD(OnFlashCommand)(const wchar_t* command, const wchar_t* args) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IPWHBFlashCallBack, "{5B0E7C21-3A9D-4F6E-8C12-7D4B9A1E3F65}")

class CPWHBFlash : public IUnknownEventImpl<IActiveXHost, IID_IActiveXHost> {
 public:
  // Dispatch ids the Shockwave Flash control publishes.
  static constexpr DISPID kPlay = 112;
  static constexpr DISPID kStop = 113;
  static constexpr DISPID kFSCommand = 150;
  static constexpr DISPID kFlashCall = 197;
  static constexpr DISPID kCallFunction = 198;

  CPWHBFlash() = default;
  CPWHBFlash(const CPWHBFlash&) = delete;
  CPWHBFlash& operator=(const CPWHBFlash&) = delete;
  ~CPWHBFlash() override { Release(); }

  BOOL CreateFlash(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  // TRUE when the control's automation interface exists (not merely the element).
  BOOL IsFlash() const { return m_pFlashDispatch.get() != nullptr; }
  operator IHBFlash*() const { return m_pFlash.get(); }  // NOLINT

  // The host's Release (the engine lets its host go): drops the dispatch, the element (taking itself out as its
  // host first) and the callback.
  STDMETHODIMP_(ULONG) Release() override;
  void SetCallBack(IPWHBFlashCallBack* callback);
  void SetHost(IActiveXHost* host);

  // A path with no colon, or whose first colon is at index 0-2 (a drive letter), gets "OSRoot:" before it.
  void LoadMovie(const wchar_t* path, int play, long bgColor);
  void Play();
  void Stop();
  // The control's answer when it is a string, else "".
  std::wstring CallFunction(const wchar_t* request);
  void SetVarialble(const wchar_t* name, const wchar_t* value);
  // 0xFF00FF means no background colour and is not passed on.
  void SetBGColor(long color);
  void ShowWindow(int command);
  void SetAlpha(int alpha);
  void FlashTransparent(int transparent);
  void SetFocus();

  // Events of the control reaching the host; always 0.
  STDMETHODIMP Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return 0; }

  // TRUE when the registered Shockwave Flash control's file version is 8 or later.
  static BOOL FlashVerCheck();
  // The movie path as LoadMovie gives it to the element.
  static std::wstring MoviePath(const wchar_t* path);

 protected:
  static BOOL GetFileVersion(const wchar_t* file, unsigned long& ms, unsigned long& ls);
  // The default value of `subKey` into `out` (260 characters); the open error or 0.
  static LONG GetRegKey(HKEY key, const wchar_t* subKey, wchar_t* out);
  void Bind();
  void CallMethod(DISPID id);

  hbwrapper::ElementRef<IHBFlash> m_pFlash;
  hbwrapper::ElementRef<IDispatch> m_pFlashDispatch;
  hbwrapper::ElementRef<IPWHBFlashCallBack> m_pCallBack;
};
