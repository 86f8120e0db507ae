#pragma once
// CPWHBMenuEx builds a skinned popup menu on the engine's menu window: text items (icon, second text, submenu,
// height) and separators, the item width widened to the widest item measured in the system menu font (never
// narrowed), items enabled or greyed by name, the menu shown at a point, and clicks on parent items (items
// appended with a submenu and the parent flag) reported to subscribers, after which the menu is destroyed.
// Owners that want every item click listen to all items (ListenAllItem). UI thread; the subscriber list alone
// is guarded by the object's lock.
#include <CantixCommon/CZLPCritSec.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBElementRef.h>
#include <HB/HB.h>
#include <win/cstring.h>
#include <win/gdi.h>

#include <functional>
#include <string>
#include <vector>

class CPWHBMenuEx {
 public:
  // A subscriber of parent-item clicks: whether it still lives, and what it does with the item's name.
  struct ClickParentItemNode {
    std::function<BOOL()> isAlive;
    std::function<void(const CComBSTR& name)> invoke;
    bool removed = false;
    ClickParentItemNode* next = nullptr;
  };

  CPWHBMenuEx();
  CPWHBMenuEx(const CPWHBMenuEx&) = delete;
  CPWHBMenuEx& operator=(const CPWHBMenuEx&) = delete;
  ~CPWHBMenuEx();

  // An empty style gives "menuShadow"; "Volume_layerd" is applied after it. listen: report parent-item clicks.
  BOOL CreatePopupMenu(IHBFrame* parent, int listen, CComBSTR style);
  // caption empty: the item shows its name.
  void AppendMenuEx(const CComBSTR& name, const CComBSTR& caption, const CComBSTR& icon, int enable, int state,
                    IHBMenu* submenu, int parentItem, const CComBSTR& secondText, int height);
  void AppendSeperator(int height);
  // Widens only.
  void SetItemWidth(unsigned int width);
  void SetAutoWidth(int autoWidth) { m_autoWidth = autoWidth; }
  void EnableMenuItem(CComBSTR name, int enable);
  BOOL TrackPopupMenu(IHBFrame* frame, int x, int y);
  void CloseMenuWindow();
  HRESULT ListenAllItem(IHBEventListener* listener, int flags);
  HRESULT SetBlockMode(int mode);
  HRESULT SetFixHeight(int height);
  HRESULT SetScrollBarMode(int mode);
  HWND GetHwnd() const { return m_hWnd; }
  operator IHBMenu*() const { return m_pMenuEx.get(); }  // NOLINT
  int GetItemWidth() const { return m_itemWidth; }

  HRESULT HBOnMessage(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void ClickParentItem(const CComBSTR& name);
  // Appends a subscriber at the end of the list.
  void AddEvent_ClickParentItem(std::function<BOOL()> isAlive, std::function<void(const CComBSTR&)> invoke);
  void RemoveAllEvent_ClickParentItem();
  void Destroy();
  void Release();

 protected:
  // The width of the text (tabs to the next multiple of 4 columns) in the menu font, plus 50; 0 without font.
  int MeasureText(CString text);
  // The configuration names a new menu gets, in order: the style ("menuShadow" when empty), "Volume_layerd".
  static std::vector<std::wstring> StyleNames(const CComBSTR& style);
  // Tabs expanded to spaces up to the next multiple of 4 columns (at least one space).
  static std::wstring ExpandTabs(const std::wstring& text);

 private:
  void Widen(int width);

  CZLPCritSec m_lock;
  ClickParentItemNode* m_head = nullptr;
  hbwrapper::ElementRef<IHBMenu> m_pMenuEx;
  HWND m_hWnd = nullptr;
  int m_itemWidth = 92;
  int m_autoWidth = TRUE;
  HFONT m_font = nullptr;
  CHBMessageListenerPtr<CPWHBMenuEx>* m_listener = nullptr;
  std::vector<BSTR> m_parentItems;
};
