// The main menu's items and what each one does.
#include "HBHost/MainMenu.h"

#include <CantixCommon/Log.h>

#include "HBHost/AppUpgrade.h"
#include "HBHost/CantixStartup.h"
#include "HBHost/GlobalCommonClass.h"
#include "HBHost/IStatusMgrHost.h"
#include "HBHost/UserLoginInfo.h"
#include "report/CVXReport.h"

namespace {

constexpr wchar_t kHiddenClass[] = L"CantixMainMenuWnd";

struct Item {
  const wchar_t* name;
  const wchar_t* caption;
  bool loggedInOnly;
  bool separatorBefore;
};

// Row order is display order, and each name is the key that OnHBEvent_MainMenuClick compares, so a
// new row also needs a branch there.
constexpr Item kItems[] = {
    {kMenuSetting, L"设置", false, false},
    {kMenuDeviceTest, L"设备检测", false, false},
    {kMenuFeedback, L"意见反馈", false, false},
    {kMenuAbout, L"关于Vocora", false, false},
    {kMenuChangeUser, L"切换账号", true, true},
    {kMenuExit, L"退出", false, false},
};

}  // namespace

CMainMenu* CMainMenu::GetInstance() {
  // Held by pointer, so no destructor runs for it at process exit.
  static CMainMenu* menu = new CMainMenu;
  return menu;
}

CMainMenu::CMainMenu() {
  m_itemSink = new CHBEventListener<CMainMenu>(this);
  m_itemSink->FOnHBEvent = decltype(m_itemSink->FOnHBEvent)(this, &CMainMenu::OnItemEvent);
}

BOOL CMainMenu::Create(HWND parent) {
  // Registration runs once, on the first call; if it fails, atom stays 0 and each later Create
  // returns FALSE.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = kHiddenClass;
    return RegisterClassExW(&wc);
  }();
  if (m_hWnd && IsWindow(m_hWnd))
    return FALSE;
  m_hWnd = atom ? CreateWindowExW(0, kHiddenClass, L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr)
                : nullptr;
  return m_hWnd != nullptr;
}

void CMainMenu::Destroy() {
  // The parent may already have destroyed this child window, so the handle is tested first;
  // clearing it afterwards leaves no stale value that Windows could reuse for another window.
  if (m_hWnd && IsWindow(m_hWnd))
    DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

void CMainMenu::CreateMainMenu(CPWHBMenuEx* menu, BOOL loggedIn) {
  if (!menu || !static_cast<IHBMenu*>(*menu))
    return;
  for (const Item& item : kItems) {
    // The skip comes before the separator, so a logged-out menu gets five items and no separator,
    // while a logged-in one gets six with a separator above kMenuChangeUser.
    if (item.loggedInOnly && !loggedIn)
      continue;
    if (item.separatorBefore)
      menu->AppendSeperator(0);
    menu->AppendMenuEx(CComBSTR(item.name), CComBSTR(item.caption), CComBSTR(L""), 1, 0, nullptr, 0, CComBSTR(L""),
                       0);
  }
  // One sink serves the whole menu; OnItemEvent tells the items apart by the sender's name.
  menu->ListenAllItem(m_itemSink, 0);
}

HRESULT CMainMenu::OnItemEvent(DWORD eventId, IHBElement* sender, INVData*) {
  if (eventId != HBEVT_CLICK || !sender)
    return S_OK;
  CComBSTR name;
  sender->get_Name(&name);
  OnHBEvent_MainMenuClick(name);
  return S_OK;
}

void CMainMenu::OnHBEvent_MainMenuClick(const CComBSTR& item) {
  // A null BSTR becomes an empty string, because a wstring must not be built from a null pointer.
  const std::wstring name = item ? std::wstring(item, item.Length()) : std::wstring();
  melodex::WriteLog(melodex::kLogInfo, L"CMainMenu::OnHBEvent_MainMenuClick(), %s", name.c_str());
  CCantixDlg* dlg = CCantixUILoginMng::GetInstance()->GetMainWnd();
  if (name == kMenuExit)
    OnMenuExit();
  else if (name == kMenuChangeUser)
    OnMenuChangeUser();
  else if (name == kMenuAbout)
    dlg->ShowAboutBox();
  else if (name == kMenuFeedback)
    dlg->ShowFeedBack();
  else if (name == kMenuDeviceTest)
    dlg->ShowDeviceTest();
  // The settings item has no window of its own yet: the click is only logged.
}

// An empty result covers a missing status manager, a failed lookup and a blank uid alike;
// LeaveSession then reports no logout.
CString CMainMenu::LoggedInUid() {
  auto* status = static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  UserLoginInfo info;
  if (!status || FAILED(status->get_UserLoginInfo(&info)))
    return CString();
  return info.strUid;
}

// Shared first step of exit and account change: the live windows close, then the logout is
// reported, both before the caller shows the login window.
void CMainMenu::LeaveSession() {
  CCantixUILoginMng::GetInstance()->GetMainWnd()->CloseLiveWindows();
  const CString uid = LoggedInUid();
  if (!uid.IsEmpty())
    CVXReport::GetInstance()->ReportLogout(uid);
}

void CMainMenu::OnMenuExit() {
  LeaveSession();
  ILoginHost* login = nullptr;
  // The Release below gives back the reference obtained here, so login must not be used after it.
  if (SUCCEEDED(GetILoginHost(&login)) && login) {
    login->OnExit(1);
    login->Release();
  }
  CCantixUILoginMng::GetInstance()->ShowLoginWnd(0);
}

void CMainMenu::OnMenuChangeUser() {
  LeaveSession();
  // The new launcher waits until this client has let go of its name, then runs as the first instance.
  StartProgramBesideClient(L"Vocora", L"/changeUser");
  CCantixUILoginMng::GetInstance()->ShowLoginWnd(0);
}
