#pragma once
// The search box of the main window's layout ("Search_RichEdit" and "Button_Search") over the search logic
// (CSearchBox) and its two drop-downs: the box's events, Enter and the button, the suggestion request to the
// service (its reply comes to the main window as 10102 and back here), the drop-downs placed under the box, and
// the search page opened in the personal tab. The main window makes one after its layout window
// (CCantixDlgCore::SetSearchBox). UI thread.
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBTimerWindow.h>
#include <protocol/CProtocolSmartSearch.h>
#include <windows/CantixDlgCore.h>

#include <functional>
#include <memory>

#include "SearchBox.h"
#include "SearchDropDowns.h"

class IConfigInfo;

class CMainSearchBox : public IMainSearchBox, public ISearchBoxHost {
 public:
  static constexpr UINT kClickTimer = 10001;
  static constexpr UINT kClickDelayMs = 100;
  static constexpr UINT kDoubleClickTimer = 11000;
  static constexpr tagARGB kPlaceholderColor = 0xff7d7d7d;

  // `core` runs the searches and the recording test; `layout` is the main window's layout window; suggestion
  // replies are posted to `notify`; the history lives in `store` (null: memory only).
  CMainSearchBox(CCantixDlgCore* core, IHBWin* layout, HWND notify, IConfigInfo* store);
  ~CMainSearchBox() override;
  // The main window's box over the process's configuration store, created (null when the layout has no box).
  static std::unique_ptr<IMainSearchBox> ForMainWindow(CCantixDlgCore* core, IHBWin* layout, HWND notify);
  // Binds the box and the button and makes the two drop-downs; false when the layout has no box.
  bool Create();

  // IMainSearchBox
  void OnTimer(UINT id) override;
  void OnSuggestions(LPARAM list) override;
  void SearchByKeyWord(const CString& key, int type) override;
  void ResetDropDowns() override;
  void Destroy() override;

  // ISearchBoxHost
  CStringW GetBoxText() override;
  void SetBoxText(const CStringW& text) override;
  bool BoxHasFocus() override;
  bool DropDownsReady() override;
  void ShowSuggestions(const std::vector<CStringW>& items) override;
  void HideSuggestions() override;
  void ShowHistory(const std::vector<CStringW>& items) override;
  void HideHistory() override;
  void SendSuggestionRequest(const CStringW& key) override;
  void OpenSearchPage(const CStringW& url) override;
  bool IsRecordingBusy() override;
  void ShowMessage(const wchar_t* text, const wchar_t* caption) override;

  // The box's screen rectangle moved left by 4 and down by its height less 3; whether the box is visible.
  bool GetSearchAnchorRect(RECT* rect);
  CSearchBox& Logic() { return m_box; }
  CHBSmartSearchWnd& SmartSearchWnd() { return m_smart; }
  CHBDefaultSearchWnd& DefaultSearchWnd() { return m_history; }
  // Tests send the request elsewhere.
  void SetRequestSender(std::function<void(const CStringW&)> send) { m_send = std::move(send); }

 private:
  // The click timer (10001) of the box.
  class ClickTimer : public CPWHBTimerWindow {
   public:
    explicit ClickTimer(CMainSearchBox* owner) : m_owner(owner) {}
    STDMETHODIMP OnTimer(UINT id) override {
      m_owner->OnTimer(id);
      return 0;
    }

   private:
    CMainSearchBox* m_owner;
  };
  HRESULT OnTextChanged(INVData*);
  HRESULT OnSetFocus(INVData*);
  HRESULT OnKillFocus(INVData*);
  HRESULT OnSearchClick(INVData*);
  HRESULT OnEditPreMessage(IHBFrame*, tagBaseArg* arg, BOOL* handled, LRESULT*, BOOL*);
  void OnClickInBox();
  void SelectAllOnClick(bool always);
  void CreateDropDowns();

  CCantixDlgCore* m_core;
  IHBWin* m_layout;
  HWND m_notify;
  CSearchBox m_box;
  CHBSmartSearchWnd m_smart;
  CHBDefaultSearchWnd m_history;
  CProtocolSmartSearch m_request;
  std::function<void(const CStringW&)> m_send;
  CComPtr<IHBEdit> m_pSearchEdit;
  CComPtr<IHBElement> m_btnSearch;
  tagARGB m_clrNormalText = 0xff333333;
  ClickTimer m_clickTimer{this};
  bool m_bSearchClickTimer = false;
  bool m_bSelectAllOnClick = true;
  CHBEventListenerHelper<CMainSearchBox> m_events{this};
  CHBMessageListenerPtr<CMainSearchBox> m_editSink;
  // Expires with this object: the drop-downs' handlers bound with it are dropped then.
  std::shared_ptr<int> m_token = std::make_shared<int>(0);
};
