#pragma once
// The main menu: the items of the main window's menu button and of the tray icon's right click, filled into a
// popup (CPWHBMenuEx) by CreateMainMenu, and what each item does. Exit and change of user close the live windows
// first, send the logout report for a logged-in user and run the login manager's exit path; change of user also
// starts a new launcher with "/changeUser", which waits for this client to end. UI thread.
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBMenuEx.h>
#include <win/cstring.h>
#include <win/window.h>

// Item names (the engine's names of the items, also the keys the main window enables them by).
inline constexpr wchar_t kMenuSetting[] = L"IDS_MENU_SETTING";
inline constexpr wchar_t kMenuDeviceTest[] = L"IDS_MENU_DEVICETEST";
inline constexpr wchar_t kMenuFeedback[] = L"IDS_MENU_FEEDBACK";
inline constexpr wchar_t kMenuAbout[] = L"IDS_MENU_ABOUT";
inline constexpr wchar_t kMenuChangeUser[] = L"IDS_MENU_CHANGEUSER";
inline constexpr wchar_t kMenuExit[] = L"IDS_MENU_EXIT";

class CMainMenu {
 public:
  static CMainMenu* GetInstance();
  CMainMenu(const CMainMenu&) = delete;
  CMainMenu& operator=(const CMainMenu&) = delete;

  // The menu object's hidden window, a child (WS_CHILD) of the main window; FALSE when it exists already or
  // cannot be made.
  BOOL Create(HWND parent);
  void Destroy();
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Appends the items: settings, device test, feedback, about, a separator, change of user (logged in only)
  // and exit; the menu's item clicks come to OnHBEvent_MainMenuClick.
  void CreateMainMenu(CPWHBMenuEx* menu, BOOL loggedIn);
  // Runs the chosen item (by its name); unknown names are logged and ignored.
  void OnHBEvent_MainMenuClick(const CComBSTR& item);
  void OnMenuExit();
  void OnMenuChangeUser();
  // The logged-in user's id, empty when nobody is logged in.
  static CString LoggedInUid();

 private:
  CMainMenu();
  HRESULT OnItemEvent(DWORD eventId, IHBElement* sender, INVData* data);
  // The live windows closed, then the logout report for a logged-in user.
  static void LeaveSession();
  HWND m_hWnd = nullptr;
  CHBEventListener<CMainMenu>* m_itemSink = nullptr;
};
