#pragma once
// The skinned modal message box of the client (the layout "platformxtml:MessageBox.xml|MessageBoxWnd"): caption,
// text, an OK button with an optional caption of the caller's, a cancel and a close button, an icon, an optional
// link line that opens a URL, an optional auto-close time and a grow-in animation centred on the owner (or the
// client's main window). The whole modal run happens inside the constructor; the caller then reads the result:
// 1 for OK, 2 for anything else (cancel, close, Escape, the auto-close timer, a layout that could not be bound).
// The link opens its URL and leaves the box open. UI thread only; the run nests a message loop.
//
// Type flags (low byte): type & 0x0F == 0 shows OK only, anything else OK and cancel; type & 0xF0 of 0x10, 0x20
// or 0x30 shows the icon, anything else hides it (and puts the link line at the bottom centre).
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/NVComPtr.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>
#include <HB/HB.h>
#include <win/cstring.h>

class CPWHBMessageBox : public CPWHBTimerWindow {
 public:
  // The auto-close timer's id.
  static constexpr UINT kCloseTimer = 1001;

  // Builds, shows and runs the box (`extra` is not used; autoCloseMs <= 0: no auto-close); returns when it closed.
  CPWHBMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* linkUrl,
                  const wchar_t* extra, int animate, const wchar_t* okText, int autoCloseMs);
  CPWHBMessageBox(const CPWHBMessageBox&) = delete;
  CPWHBMessageBox& operator=(const CPWHBMessageBox&) = delete;
  ~CPWHBMessageBox() override;

  // Id 1001 closes the box; every id answers 0.
  STDMETHODIMP OnTimer(UINT id) override;

  unsigned GetReturnValue() const { return m_nResult; }
  operator IHBStandardWin*() const { return m_pWnd; }
  // Asks the engine window to close (the result is not changed).
  void CloseWindow();

  HRESULT OnHBEvent_OkBtn(INVData* data);
  HRESULT OnHBEvent_CancelBtn(INVData* data);
  HRESULT OnHBEvent_CloseWindow(INVData* data);
  HRESULT OnHBLinkUrl_Click(INVData* data);
  HRESULT OnHBEvent_Destroy(INVData* data);
  // The pre-message hook: Escape pressed closes.
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  // "ANI_SHOW_RECT" ran to its end: the panel's animations are stopped.
  HRESULT OnAnimationEvent(IHBElement* element, LONG type, LONG param);

 private:
  // False (the box stays unshown) when the layout lacks an element it binds.
  bool Build(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* okText);
  void StartShowAnimation();
  void ReleaseElements();

  IHBStandardWin* m_pWnd = nullptr;
  HWND m_hWnd = nullptr;
  HWND m_hOwner = nullptr;
  CHBEventListenerHelper<CPWHBMessageBox> m_eventHelper;
  CHBMessageListenerPtr<CPWHBMessageBox> m_preMessageSink;
  CHBAnimationEventPtr<CPWHBMessageBox> m_animationSink;
  ATL::CNVComPtr<IHBFrame> m_pPanel;
  ATL::CNVComPtr<IHBControl> m_pOkBtn;
  ATL::CNVComPtr<IHBControl> m_pCancelBtn;
  ATL::CNVComPtr<IHBControl> m_pCloseButton;
  ATL::CNVComPtr<IHBFrame> m_pLinkFrame;
  ATL::CNVComPtr<IHBControl> m_pStaticText;
  ATL::CNVComPtr<IHBControl> m_pTitleText;
  ATL::CNVComPtr<IHBFrame> m_pIconImage;
  ATL::CNVComPtr<IHBControl> m_pLinkStatic;
  unsigned m_nResult = 2;
  CStringW m_strLinkUrl;
};

// Shows the box with its animation and answers its result (2 when it cannot be made).
unsigned HBMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type, const wchar_t* linkUrl,
                      const wchar_t* extra, const wchar_t* okText, int autoCloseMs);
