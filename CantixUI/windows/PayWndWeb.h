#pragma once
// The window in which the user buys the service's virtual currency: the purchase page ("ZcoinBuyUrl" of
// "PcConfig", else "/node/room/selectzcoin" on the web host) in a browser frame, a close button and an error
// panel. The page says "updatezcoin" when the balance changed; closing the window then posts 22842 once to the
// parent (the main window refreshes the user's finance). Escape, the page's close request and a browser crash
// close it without that. UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HBHost/CHBHostWrapper.h>

#include <functional>
#include <memory>

#include <windows/PageFrameSeam.h>

class CPayWndWeb : public CPWHBWindow, public CHBHostWrapper, public IBrowserCallBack {
 public:
  static constexpr UINT kRefreshFinance = 22842;
  static constexpr const wchar_t* kLayout = L"platformxtml:PayWndWeb.xml|PayWndWeb";
  // Makes the browser frame of the window (by default the client's browser frame in "BrowserFrame"; tests give
  // their own).
  using FrameFactory = std::function<std::unique_ptr<IPageFrameSeam>(CPayWndWeb&)>;

  CPayWndWeb() = default;
  ~CPayWndWeb() override;
  void SetFrameFactory(FrameFactory factory) { m_frameFactory = std::move(factory); }

  void Create(HWND parent) override;
  // What CCantixDlg::ShowPayWnd does after Create: centre, hide the error panel, show the page and the window.
  void ShowPage();
  // The purchase page's address.
  static CStringW PageAddress();

  int OnHBHostEvent(long eventId, void* data) override;
  // Host event 10063 of the page bridge.
  int DealWebFakeAsyncJsonInfo(int identifier, const CStringW& command);
  // Runs one command; 0 for text that is no page command of the family.
  int DealWebJsonInfo(const CStringW& command);

  // The close button: 22842 to the parent after "updatezcoin", then the window is destroyed.
  void OnCloseClick();
  // Escape, the page's close request, a browser crash: destroyed, nothing posted.
  void CloseWithoutRefresh();
  // Browser callbacks.
  void OnNavigateError();
  void OnDocumentComplete(bool isErrorUrl);
  void OnBeforeNavigate(INVData*) override {}
  void OnDocumentComplete(INVData* data) override;
  void OnNavigateError(INVData*) override { OnNavigateError(); }
  void OnCommandStateChange(INVData*) override {}
  void OnNavigateComplete(INVData*) override {}
  void OnPageClose(INVData*) override { CloseWithoutRefresh(); }
  void OnWebCrash(INVData* data) override;

  void InitializeListaner() override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;

  bool BalanceChanged() const { return m_bBalanceChanged; }
  IPageFrameSeam* Frame() const { return m_pFrame.get(); }
  bool ErrorShown() const { return m_bErrorShown; }

 private:
  HRESULT OnCloseEvent(INVData*) {
    OnCloseClick();
    return S_OK;
  }
  HRESULT OnPreKeyDown(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void ShowError();

  FrameFactory m_frameFactory;
  std::unique_ptr<IPageFrameSeam> m_pFrame;
  bool m_bBalanceChanged = false;
  bool m_bErrorShown = false;
};
