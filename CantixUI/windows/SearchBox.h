#pragma once
// The main window's search side: the suggestion timing (one request 500 ms after the last change of the box's
// text, replies for an older key dropped), the search history (at most ten keywords, newest first, kept in the
// configuration store under "DOMAIN_SEARCH_HISTORY"/"SEARCH_HISTORY" joined by "|"), the choice of a suggestion
// or a history entry, and the search itself (the result page in the personal tab). The box, the two drop-downs,
// the request and the tab live in the main window; it reaches them through ISearchBoxHost. UI thread only.
#include <CantixHBWrapper/PWHBTimerWindow.h>
#include <win/cstring.h>

#include <map>
#include <vector>

class IConfigInfo;

class ISearchBoxHost {
 public:
  virtual ~ISearchBoxHost() = default;
  virtual CStringW GetBoxText() = 0;
  virtual void SetBoxText(const CStringW& text) = 0;
  virtual bool BoxHasFocus() = 0;
  // Both drop-downs are windows (the box's events do nothing before).
  virtual bool DropDownsReady() = 0;
  virtual void ShowSuggestions(const std::vector<CStringW>& items) = 0;
  virtual void HideSuggestions() = 0;
  // The shown history entries, newest first (empty: the drop-down is hidden).
  virtual void ShowHistory(const std::vector<CStringW>& items) = 0;
  virtual void HideHistory() = 0;
  // Sends the suggestion request for the key; its reply comes back as message 10102 (OnSuggestionReply).
  virtual void SendSuggestionRequest(const CStringW& key) = 0;
  // Opens the address in tab 100 and shows the main window.
  virtual void OpenSearchPage(const CStringW& url) = 0;
  // The recording test that blocks searches during a take.
  virtual bool IsRecordingBusy() = 0;
  virtual void ShowMessage(const wchar_t* text, const wchar_t* caption) = 0;
};

class CSearchBox : public CPWHBTimerWindow {
 public:
  static constexpr UINT kSuggestTimer = 10000;
  static constexpr UINT kSuggestDelayMs = 500;
  static constexpr UINT kSaveHistoryTimer = 102;
  static constexpr UINT kSaveHistoryDelayMs = 3000;
  static constexpr size_t kMaxHistory = 10;
  static constexpr int kMaxSearchLength = 40;  // this many characters or more are refused
  static constexpr const wchar_t* kPlaceholder = L"搜索歌曲名/歌手";
  static constexpr const wchar_t* kHistoryDomain = L"DOMAIN_SEARCH_HISTORY";
  static constexpr const wchar_t* kHistoryKey = L"SEARCH_HISTORY";

  // `store` null: the history lives in memory only.
  CSearchBox(ISearchBoxHost* host, IConfigInfo* store);

  // Box events.
  void OnTextChanged();  // 448
  void OnSetFocus();     // 456
  void OnKillFocus();    // 457
  void OnClickInBox();   // left button down on the box
  // Enter in the box and the search button.
  void SearchFromBox();
  // Message 10102: takes over the list.
  void OnSuggestionReply(std::vector<CStringW>* list);
  // Drop-down choices.
  void OnSmartSearchSelectItem(const CStringW& text);
  void OnHistorySelectItem(const CStringW& text);
  void OnHistoryDeleteItem(const CStringW& text);

  void SearchByKeyWord(const CStringW& keyword, int type);
  void AddSearchHistory(const CStringW& keyword);
  void LoadSearchHistory();
  void SaveSearchHistory();
  // The shown history (flag 1), newest first.
  std::vector<CStringW> ShownHistory() const;
  bool HasHistory() const { return !ShownHistory().empty(); }

  // A suggestion of the form 搜"word"相关用户 is a user search (type 1) of the word, 搜"word"相关伴奏 a song
  // search (type 0) of it; anything else searches the whole text with type 0.
  static CStringW ParseSuggestion(const CStringW& text, int* type);
  // The result page address: `configured` ("SearchUrl" of "PcConfig") or the built-in one on the web host, with
  // "$keywords" and "$type" replaced.
  static CStringW MakeSearchUrl(const CStringW& configured, const CStringW& encodedKeyword, int type);

  STDMETHODIMP OnTimer(UINT id) override;
  const CStringW& SmartSearchKey() const { return m_strSmartSearchKey; }

 private:
  void RequestSuggestions();
  void ShowHistoryIfAny();

  ISearchBoxHost* m_host;
  IConfigInfo* m_store;
  CStringW m_strSmartSearchKey;
  std::vector<CStringW> m_vecSuggestion;
  bool m_bSearchEditNotify = true;
  bool m_bSearchHistoryLoaded = false;
  std::vector<CStringW> m_vecSearchHistory;
  std::map<CStringW, int> m_mapSearchHistory;
};
