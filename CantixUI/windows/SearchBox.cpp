/*
 * Turns box events into suggestion requests, history lists and searches, and calls the host for
 * whatever is shown. A text change arms a timer, whose expiry requests suggestions for the text
 * or, for an empty box, shows the history; the reply is cached for later clicks. The history is a
 * vector for the order and a map for the shown flag, and both must hold the same words.
 * LoadSearchHistory has to run before the first AddSearchHistory, because it reads nothing once
 * the vector has entries and each add writes the list back.
 */
#include "SearchBox.h"

#include "PcConfig.h"

#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixHBWrapper/HBAssert.h>
#include <win/com.h>

#include <algorithm>
#include <memory>

namespace {

CStringW Trimmed(CStringW text) {
  text.Trim(L' ');
  return text;
}

}  // namespace

CSearchBox::CSearchBox(ISearchBoxHost* host, IConfigInfo* store) : m_host(host), m_store(store) {}

void CSearchBox::OnSetFocus() {
  if (m_host->GetBoxText() == kPlaceholder) {
    m_host->SetBoxText(L"");
    ShowHistoryIfAny();
  }
}

void CSearchBox::OnKillFocus() {
  m_host->HideSuggestions();
  m_host->HideHistory();
}

void CSearchBox::OnTextChanged() {
  if (!m_host->DropDownsReady())
    return;
  m_host->HideSuggestions();
  m_host->HideHistory();
  if (m_host->GetBoxText() == kPlaceholder) {
    m_host->SetBoxText(L"");
    ShowHistoryIfAny();
  }
  if (m_bSearchEditNotify) {
    // Re-armed on every change, so the request follows the last one.
    SetTimeout(L"CCantixDlg::OnHBEvent_SearchEditNotify", kSuggestTimer, kSuggestDelayMs);
  }
}

void CSearchBox::OnClickInBox() {
  if (!m_host->DropDownsReady())
    return;
  // Choosing a suggestion or a history entry turned this off; a click means the user is editing
  // again.
  m_bSearchEditNotify = true;
  CStringW text = Trimmed(m_host->GetBoxText());
  if (text.IsEmpty()) {
    ShowHistoryIfAny();
  } else if (text.CompareNoCase(m_strSmartSearchKey) != 0) {
    m_strSmartSearchKey = text;
    m_host->SendSuggestionRequest(text);
  } else {
    // Same key apart from case and outer spaces: with "abc" asked before, a click on " ABC "
    // reuses the cached list instead of sending a request.
    melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::OnLBtnDownSearchEdit() smartSearchKey = %s",
                      m_strSmartSearchKey.GetString());
    if (!m_vecSuggestion.empty())
      m_host->ShowSuggestions(m_vecSuggestion);
  }
}

STDMETHODIMP CSearchBox::OnTimer(UINT id) {
  if (id == kSuggestTimer)
    RequestSuggestions();
  else if (id == kSaveHistoryTimer)
    SaveSearchHistory();
  return 0;
}

void CSearchBox::RequestSuggestions() {
  CStringW text = m_host->GetBoxText();
  if (!text.IsEmpty()) {
    m_host->HideHistory();
    m_strSmartSearchKey = text;
    m_host->SendSuggestionRequest(text);
    return;
  }
  if (!m_host->DropDownsReady())
    return;
  m_host->HideSuggestions();
  if (m_vecSearchHistory.empty())
    LoadSearchHistory();
  ShowHistoryIfAny();
}

void CSearchBox::OnSuggestionReply(std::vector<CStringW>* list) {
  // Owns the list from here on, so it is freed on each return path, dropped replies included.
  std::unique_ptr<std::vector<CStringW>> owned(list);
  CStringW text = m_host->GetBoxText();
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::HandleUserMsg() smartSearchKey = %s", text.GetString());
  // A reply for a key the user has typed past is dropped.
  if (!owned || text.CompareNoCase(m_strSmartSearchKey) != 0 || !m_host->DropDownsReady())
    return;
  m_vecSuggestion = *owned;
  // The focus may have left since the request; the list then stays cached for OnClickInBox and is
  // not shown.
  if (m_host->BoxHasFocus() && !m_vecSuggestion.empty()) {
    melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::HandleUserMsg() show smart window!");
    m_host->ShowSuggestions(m_vecSuggestion);
  }
}

CStringW CSearchBox::ParseSuggestion(const CStringW& text, int* type) {
  *type = 0;
  // For 搜"abc"相关用户, c is 0, the word starts at 2 and the closing quote is found at b = 5, so
  // Mid(2, 3) gives "abc" with type 1. Without a closing marker the whole text is returned.
  int c = text.Find(L"搜\"");
  if (c >= 0) {
    int b = text.Find(L"\"相关用户", c + 2);
    if (b >= 0) {
      *type = 1;
      return text.Mid(c + 2, b - (c + 2));
    }
    int a = text.Find(L"\"相关伴奏", c + 2);
    if (a >= 0)
      return text.Mid(c + 2, a - (c + 2));
  }
  return text;
}

void CSearchBox::OnSmartSearchSelectItem(const CStringW& text) {
  int type = 0;
  CStringW word = ParseSuggestion(text, &type);
  m_bSearchEditNotify = false;  // putting the word in must not ask for suggestions again
  m_host->SetBoxText(word);
  if (word.IsEmpty())
    hbwrapper::LogAssert(L"CantixDlg", __LINE__, L"m_pSearchEdit && !strWord.IsEmpty()");
  m_host->HideSuggestions();
  SearchByKeyWord(word, type);
}

void CSearchBox::OnHistorySelectItem(const CStringW& text) {
  m_bSearchEditNotify = false;
  m_host->SetBoxText(text);
  m_host->HideHistory();
  SearchByKeyWord(text, 0);
  // SearchByKeyWord leaves without touching the history while a recording is busy; this call moves
  // the word to the front in that case too. Otherwise it repeats a step with the same result.
  AddSearchHistory(text);
}

void CSearchBox::OnHistoryDeleteItem(const CStringW& text) {
  auto it = m_mapSearchHistory.find(text);
  if (it == m_mapSearchHistory.end())
    return;
  // Only the flag is cleared: the word stays in both containers and still counts towards
  // kMaxHistory until it is pushed out, and searching for it again sets the flag back to 1.
  it->second = 0;
  std::vector<CStringW> shown = ShownHistory();
  if (shown.empty())
    m_host->HideHistory();
  else
    m_host->ShowHistory(shown);
  SetTimeout(L"TIMER_SYNCHRONIZE_USERDATA_SEARCHHISTORY", kSaveHistoryTimer, kSaveHistoryDelayMs);
}

void CSearchBox::SearchFromBox() {
  CStringW text = m_host->GetBoxText();
  if (text.GetLength() < kMaxSearchLength) {
    SearchByKeyWord(text, 0);
    return;
  }
  m_host->ShowMessage(L"搜索数据过长， 请重新输入", L"请重试");
  m_host->SetBoxText(L"");
}

CStringW CSearchBox::MakeSearchUrl(const CStringW& configured, const CStringW& encodedKeyword, int type) {
  CStringW url = configured;
  if (url.IsEmpty()) {
    url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
    url += L"/pcclient/searchresult.html?keyword=$keywords&type=$type";
  }
  url.Replace(L"$keywords", encodedKeyword);
  url.Replace(L"$type", type == 1 ? L"1" : L"0");
  return url;
}

void CSearchBox::SearchByKeyWord(const CStringW& keyword, int type) {
  if (m_host->IsRecordingBusy())
    return;
  AddSearchHistory(keyword);
  CStringW encoded = keyword;
  melodex::UTF8URLEncode(encoded);
  melodex::WriteLog(melodex::kLogInfo, L"CCantixDlg::SearchByKeyWord(),search keyword: %s", encoded.GetString());
  m_host->OpenSearchPage(MakeSearchUrl(CPcConfig::Get("SearchUrl"), encoded, type));
}

void CSearchBox::AddSearchHistory(const CStringW& keyword) {
  CStringW word = Trimmed(keyword);
  if (word.IsEmpty())
    return;
  auto known = m_mapSearchHistory.find(word);
  if (known == m_mapSearchHistory.end()) {
    m_mapSearchHistory[word] = 1;
    m_vecSearchHistory.insert(m_vecSearchHistory.begin(), word);
    // An eleventh word drops the oldest from both containers, hidden or not.
    if (m_mapSearchHistory.size() > kMaxHistory) {
      m_mapSearchHistory.erase(m_vecSearchHistory.back());
      m_vecSearchHistory.pop_back();
    }
  } else {
    known->second = 1;
    // The word must be found here, which holds as long as the vector has each key of the map;
    // erasing end() would be undefined.
    m_vecSearchHistory.erase(std::find(m_vecSearchHistory.begin(), m_vecSearchHistory.end(), word));
    m_vecSearchHistory.insert(m_vecSearchHistory.begin(), word);
  }
  SaveSearchHistory();
}

void CSearchBox::LoadSearchHistory() {
  // Set even if nothing can be read, so ShowHistoryIfAny does not go to the store on each call.
  m_bSearchHistoryLoaded = true;
  if (!m_vecSearchHistory.empty() || !m_store)
    return;
  wchar_t* stored = nullptr;
  if (!m_store->GetString(kHistoryDomain, kHistoryKey, &stored) || !stored)
    return;
  CStringW value = stored;
  m_store->FreeString(stored);
  melodex::WriteLog(melodex::kLogInfo, L"DOMAIN_SEARCH_HISTORY: %s", value.GetString());
  int start = 0;
  while (start <= value.GetLength()) {
    int bar = value.Find(L'|', start);
    // For "a|b" the passes take [0, 1) and [2, 3), then bar is -1 and the loop ends. Empty pieces,
    // as after a trailing bar, and repeats are skipped.
    CStringW word = value.Mid(start, (bar < 0 ? value.GetLength() : bar) - start);
    if (!word.IsEmpty() && !m_mapSearchHistory.count(word) && m_vecSearchHistory.size() < kMaxHistory) {
      m_vecSearchHistory.push_back(word);
      m_mapSearchHistory[word] = 1;
    }
    if (bar < 0)
      break;
    start = bar + 1;
  }
}

std::vector<CStringW> CSearchBox::ShownHistory() const {
  std::vector<CStringW> shown;
  for (const CStringW& word : m_vecSearchHistory) {
    auto it = m_mapSearchHistory.find(word);
    if (it != m_mapSearchHistory.end() && it->second == 1)
      shown.push_back(word);
  }
  return shown;
}

void CSearchBox::SaveSearchHistory() {
  if (!m_store)
    return;
  std::vector<CStringW> shown = ShownHistory();
  // Deleted words are not written, so a later load no longer finds them; when none are left the
  // key itself is removed.
  if (shown.empty()) {
    m_store->DeleteKey(kHistoryDomain, kHistoryKey);
    return;
  }
  CStringW joined;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i)
      joined += L"|";
    joined += shown[i];
  }
  m_store->SetString(kHistoryDomain, kHistoryKey, joined);
}

void CSearchBox::ShowHistoryIfAny() {
  if (!m_bSearchHistoryLoaded)
    LoadSearchHistory();
  std::vector<CStringW> shown = ShownHistory();
  if (!shown.empty())
    m_host->ShowHistory(shown);
}
