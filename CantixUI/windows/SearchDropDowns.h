#pragma once
// The two drop-downs under the main window's search box, windows of "SearchWnd.xml": CHBSmartSearchWnd lists
// the suggestions for the typed text, CHBDefaultSearchWnd the search history (each entry with a delete button
// while hovered). Both place themselves under the box's anchor rectangle, highlight the item under the pointer,
// and tell their owner the chosen item's text through event nodes (SelectItem; the history also DeleteItem).
// They hide when they lose activation. UI thread; the event nodes' handler lists are guarded by their own lock.
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <win/cstring.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Handlers of one event of a drop-down, each bound with a token of its owner: a handler whose owner is gone
// (its token expired) is unlinked at the next firing instead of being called.
class CSearchEventNode {
 public:
  using Handler = std::function<void(const CStringW&)>;
  void Bind(std::weak_ptr<void> owner, Handler handler);
  void Fire(const CStringW& text);
  size_t Count();

 private:
  std::recursive_mutex m_lock;
  std::list<std::pair<std::weak_ptr<void>, Handler>> m_handlers;
};

class CHBSearchDropDown : public CPWHBWindow {
 public:
  enum State { kItemHovered = 2, kListCleared = 3 };
  struct Item {
    CStringW text;
    int kind = 0;    // suggestions: 1 first, 2 last, 0 between
    int number = 0;  // history: running number from 1
    bool highlighted = false;
    CComPtr<IHBElement> frame, button, deleteButton;
  };

  ~CHBSearchDropDown() override;
  void Create(HWND owner) override;
  void InitializeListaner() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;

  // Sized to 0 x 0, the list emptied, nothing hovered.
  void CleanData();
  // Under the anchor rectangle (GetSearchAnchorRect of the main window), shown when the box is visible.
  void ShowResult(const RECT& anchor, bool boxVisible);
  void Hide();

  CSearchEventNode SelectItem;
  const std::vector<Item>& Items() const { return m_vecItems; }
  int HoverIndex() const { return m_iHoverIndex; }
  const CStringW& CurText() const { return m_strCurText; }

 protected:
  CHBSearchDropDown(const wchar_t* layout, const wchar_t* listName, const wchar_t* source, bool history);
  // Nothing to show (ShowResult does nothing).
  virtual bool Empty() const = 0;
  virtual void OnItemChosen(const Item& item, POINT cursor) = 0;
  virtual void OnHover(int index) {}
  virtual bool CreateExtras() { return true; }
  // A frame of the item layout in the list, with the item's elements bound; false (logged) when one is missing.
  bool AddItem(const wchar_t* itemLayout, Item item, bool withArrow);
  void Highlight(Item& item, bool on);
  static void SetHidden(IHBElement* parent, const wchar_t* name, bool hidden);

  const wchar_t* m_layout;
  const wchar_t* m_listName;
  const wchar_t* m_source;
  bool m_bHistory;
  CComPtr<IHBElement> m_pList;
  CComPtr<IHBElement> m_pHoverElement;
  int m_iHoverIndex = -1;
  int m_nState = kListCleared;
  CStringW m_strCurText;
  std::vector<Item> m_vecItems;

 private:
  HRESULT OnPreMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  int ItemOf(IHBFrame* target) const;
  CHBMessageListenerPtr<CHBSearchDropDown> m_preMessageSink;
};

class CHBSmartSearchWnd : public CHBSearchDropDown {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:SearchWnd.xml|SearchMatchWnd";
  CHBSmartSearchWnd();
  void AddSmartSearchList(const std::vector<CStringW>& list);
  const std::vector<CStringW>& Suggestions() const { return m_vecSuggestion; }

 protected:
  bool Empty() const override { return m_vecSuggestion.empty(); }
  void OnItemChosen(const Item& item, POINT cursor) override;

 private:
  std::vector<CStringW> m_vecSuggestion;
};

class CHBDefaultSearchWnd : public CHBSearchDropDown {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:SearchWnd.xml|DefaultSearchWnd";
  static constexpr const wchar_t* kNormalIcon = L"platformres:MainWnd\\history_normal.png";
  static constexpr const wchar_t* kHoverIcon = L"platformres:MainWnd\\history_hover.png";
  CHBDefaultSearchWnd();
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  // The shown history, newest first: TRUE when an item was added.
  BOOL UpdateHistoryList(const std::vector<CStringW>& shown);
  BOOL HasHistory() const { return !m_history.empty(); }

  CSearchEventNode DeleteItem;

 protected:
  bool Empty() const override { return m_history.empty(); }
  void OnItemChosen(const Item& item, POINT cursor) override;
  void OnHover(int index) override;
  bool CreateExtras() override;

 private:
  void SetIcon(const Item& item, IHBTexture* texture);
  std::vector<CStringW> m_history;
  CComPtr<IHBTexture> m_pTextureHisNormalImage;
  CComPtr<IHBTexture> m_pTextureHisHoverImage;
};
