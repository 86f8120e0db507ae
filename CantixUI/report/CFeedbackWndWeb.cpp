/*
 * Shows the web feedback page in a window of its own and carries out the commands the page sends.
 * Create builds the window, attaches the page frame and the error frame, sets the cookie and opens
 * the address. Page commands arrive at OnHBHostEvent, are matched to this window's browser and
 * parsed as JSON, and then resize, submit or cancel. A failed load swaps the page for the error
 * frame. The page frame and the error frame are held until the destroy event or the destructor
 * gives them back.
 */
#include "report/CFeedbackWndWeb.h"

#include <CantixCommon/BoostAsyncThread.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>
#include <ZLNetwork/CMacFetcher.h>
#include <json/json.h>

#include <boost/bind/bind.hpp>

#include <win/com.h>
#include <win/text.h>

#include "CantixInterface_Common.h"
#include "protocol/CProtocolFeedBack.h"
#include "report/CSendMail.h"

namespace {

constexpr const wchar_t* kSource = L"windows\\FeedbackWndWeb";
constexpr const wchar_t* kLayout = L"platformxtml:Cantix.xml|FeedbackWndWeb";
constexpr UINT kEngineKeyDown = 203;
constexpr WPARAM kEscape = 27;
// The frame above and around the page.
constexpr int kFrameHeight = 65;

// The embedded browser's page frame and its cookie store behind the window's frame interface.
class BrowserPageFrame : public IFeedbackPageFrame {
 public:
  // The owner receives the browser's callbacks. The frame made here belongs to this object and is
  // deleted with it.
  explicit BrowserPageFrame(IBrowserCallBack* owner) : m_frame(new CBrowserFrame(owner)) {}
  ~BrowserPageFrame() override { delete m_frame; }
  bool AttachToElementByName(IHBWin* window, const wchar_t* name) override {
    return m_frame->AttachToElementByName(window, const_cast<wchar_t*>(name));
  }
  void OpenUrl(const wchar_t* url, IHBWin* window, int flag) override { m_frame->OpenUrl(url, window, flag, 0, 0); }
  void ShowWindow(int command) override { m_frame->ShowWindow(command); }
  bool IsIdentifierEqual(int identifier) const override { return m_frame->IsIdentifierEqual(identifier); }
  void Destroy() override { m_frame->Destroy(); }
  void SetCookie(const wchar_t* url, const wchar_t* name, const wchar_t* value) override {
    CIECompProxy::InternetSetCookieWebkit(url, name, value);
  }

 private:
  CBrowserFrame* m_frame;
};

FeedbackPageFrameMaker DefaultMaker() {
  return [](CFeedbackWndWeb* window) -> IFeedbackPageFrame* { return new BrowserPageFrame(window); };
}

// Built on first use and returned by reference, so SetPageFrameMaker can replace it in place.
FeedbackPageFrameMaker& Maker() {
  static FeedbackPageFrameMaker maker = DefaultMaker();
  return maker;
}

void AssertFailed(int line, const wchar_t* operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kSource, line, operation);
}

// The product's web host (the "SERVER_"/"WebBase" setting without scheme, port or path).
std::wstring WebHost() {
  std::wstring base = vocora::service::GetServerSetting(vocora::service::kWebBase);
  const size_t scheme = base.find(L"://");
  if (scheme != std::wstring::npos)
    base.erase(0, scheme + 3);
  // Cuts at the first "/", "?" or "#". Whatever stands between the scheme and that point is kept,
  // a port included.
  const size_t end = base.find_first_of(L"/?#");
  if (end != std::wstring::npos)
    base.erase(end);
  return base;
}

std::wstring DefaultFeedbackUrl() {
  return L"https://" + WebHost() + L"/node/support?route=index&istivra=1&uuid=$uid&apptype=6&v=$version";
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again and the loop ends. The searched text must not be empty.
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

IStatusMgrHost* StatusMgr() {
  return static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
}

}  // namespace

void CFeedbackWndWeb::SetPageFrameMaker(FeedbackPageFrameMaker maker) {
  // An empty maker brings back the embedded browser. A window that already has its page frame
  // keeps it.
  Maker() = maker ? std::move(maker) : DefaultMaker();
}

CFeedbackWndWeb::CFeedbackWndWeb() = default;

CFeedbackWndWeb::~CFeedbackWndWeb() {
  // Needed only when the destroy event did not run; that event sets both pointers to null, so
  // nothing is released twice.
  if (m_pBrowserFrame) {
    m_pBrowserFrame->Destroy();
    delete m_pBrowserFrame;
  }
  // Held since Create; a window never destroyed through its events still gives it back.
  if (m_pErrorFrame)
    m_pErrorFrame->Release();
}

HWND CFeedbackWndWeb::Owner() const {
  return m_hParent ? m_hParent : m_hOwner;
}

void CFeedbackWndWeb::Create(HWND parent) {
  // A window that already exists is left as it is; ShowFeedback is the way to load its page again.
  if (m_pWnd)
    return;
  CreateByXtml(parent, kLayout, true, true);
  if (m_pWnd)
    m_btnClose.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"CloseButton"), 1);
  if (!m_pWnd) {
    AssertFailed(__LINE__, L"m_pWnd");
    return;
  }
  if (!m_pBrowserFrame && Maker()) {
    m_pBrowserFrame = Maker()(this);
    if (m_pBrowserFrame)
      m_pBrowserFrame->AttachToElementByName(m_pWnd, L"BrowserFrame");
    // Set before OpenUrl below, so that the first request can already carry the cookie.
    SetQuaCookie();
  }
  // The reference obtained here is released in OnHBEvent_Destroy or, failing that, in the
  // destructor.
  if (!Util::HB::GetElementByName(m_pWnd, L"ErrorFrame", &m_pErrorFrame) || !m_pErrorFrame) {
    AssertFailed(__LINE__,
                 L"SUCCEEDED(Util::HB::GetElementByName(m_pWnd, _T(\"ErrorFrame\") , &m_pErrorFrame)) && m_pErrorFrame");
    return;
  }
  InitializeListaner();
  const std::wstring url = GetFeedbackUrl();
  // Height comes before width: the window becomes 500 wide and 700 + 65 = 765 high.
  ResizeAndShow(700, 500);
  if (m_pBrowserFrame)
    m_pBrowserFrame->OpenUrl(url.c_str(), m_pWnd, 1);
  CenterWindow(GetHMainWindow(), GetMainPlayerSafeHwnd());
}

void CFeedbackWndWeb::ShowFeedback() {
  if (!GetHMainWindow())
    return;
  const std::wstring url = GetFeedbackUrl();
  if (m_pBrowserFrame)
    m_pBrowserFrame->OpenUrl(url.c_str(), m_pWnd, 1);
  melodex::ShowAndSetForeWnd(GetHMainWindow(), 5);
}

// Picks the user id in three steps: the login's uid, then the MAC address, then a fresh GUID. The
// id and the version then replace their placeholders in the built-in address.
std::wstring CFeedbackWndWeb::GetFeedbackUrl() {
  wchar_t version[32];
  swprintf(version, 32, L"%d.%d.%d", 2, 21, 170);
  std::string uid;
  if (IStatusMgrHost* status = StatusMgr()) {
    // Read as the page's configuration asks; the address is the built-in one whatever it holds.
    std::string configured;
    status->get_ConfigValue("PcConfig", "FeedbackUrl", &configured);
    UserLoginInfo login;
    // Code page 936 is used here and again when the id goes into the address, so the uid is
    // converted back the way it came. MAC and GUID texts are plain ASCII and read the same in that
    // code page.
    if (SUCCEEDED(status->get_UserLoginInfo(&login)))
      uid = win::WideToMultiByte(login.strUid.GetString(), 936);
  }
  if (uid.empty()) {
    // The MAC address is looked up until one is found and then reused. An address of all zeros
    // counts as none.
    if (m_strDeviceId.empty()) {
      MACAddress mac;
      if (CMacFetcher::GetMAC(mac) && !mac.IsZero())
        m_strDeviceId = mac.ToString();
    }
    uid = m_strDeviceId;
    if (uid.empty()) {
      // No MAC address: a new id for this address only (not kept).
      GUID guid;
      CoCreateGuid(&guid);
      wchar_t text[64] = {};
      // The GUID text has 38 characters with its braces and a terminating zero, so 64 is ample.
      StringFromGUID2(guid, text, 64);
      uid = win::WideToUtf8(text);
    }
  }
  std::wstring url = DefaultFeedbackUrl();
  ReplaceAll(url, L"$uid", win::MultiByteToWide(uid, 936));
  ReplaceAll(url, L"$version", version);
  melodex::OutputDebugLog(L"%s", url.c_str());
  return url;
}

// Takes the size of the page, not of the window; the frame height is added here. It also undoes
// CenterAndShow by hiding the error frame and showing the browser again.
void CFeedbackWndWeb::ResizeAndShow(int height, int width) {
  SetSize(SIZE{width, height + kFrameHeight});
  CenterWindow(GetHMainWindow(), nullptr);
  if (m_pErrorFrame)
    m_pErrorFrame->put_Hidden(TRUE);
  if (m_pBrowserFrame)
    m_pBrowserFrame->ShowWindow(5);
  ShowWindow(5);
  m_bPageShown = 1;
  if (GetHMainWindow())
    melodex::ShowAndSetForeWnd(GetHMainWindow(), 5);
}

// The counterpart of ResizeAndShow for a failed load: the error frame appears, the browser is
// hidden (0) and the window keeps its size.
void CFeedbackWndWeb::CenterAndShow() {
  CenterWindow(GetHMainWindow(), nullptr);
  if (m_pErrorFrame)
    m_pErrorFrame->put_Hidden(FALSE);
  if (m_pBrowserFrame)
    m_pBrowserFrame->ShowWindow(0);
  ShowWindow(5);
}

void CFeedbackWndWeb::SetQuaCookie() {
  if (m_pBrowserFrame)
    m_pBrowserFrame->SetCookie((L"http://" + WebHost()).c_str(), L"qua", CUtil::GetQua().c_str());
}

void CFeedbackWndWeb::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  m_messageHelper.AddMessageSupporter(m_pWnd);
  m_messageHelper.AddMessageListener(m_pWnd, kEngineKeyDown, &CFeedbackWndWeb::OnPreMessage);
  // The close button is attached separately in Create and may be missing; the window then works
  // without this listener.
  if (IHBButton* button = m_btnClose)
    m_eventHelper.AddListener(button, HBEVT_CLICK, &CFeedbackWndWeb::OnHBEvent_CloseWindowClick);
}

HRESULT CFeedbackWndWeb::OnPreMessage(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (arg && arg->uMsg == kEngineKeyDown && arg->wParam == kEscape)
    CloseWindow();
  return S_OK;
}

HRESULT CFeedbackWndWeb::OnHBEvent_CloseWindowClick(INVData*) {
  melodex::WriteLog(melodex::kLogInfo, L"CFeedbackWndWeb::OnHBEvent_CloseWindowClick()");
  Destroy();
  return S_OK;
}

HRESULT CFeedbackWndWeb::OnHBEvent_Destroy(INVData* data) {
  // Listeners go first, so none is called while the objects below are being released.
  m_messageHelper.RemoveAllListeners();
  if (m_pBrowserFrame) {
    m_pBrowserFrame->Destroy();
    delete m_pBrowserFrame;
    // Null tells later calls that the page is gone: DealWebFakeAsyncJsonInfo then ignores
    // commands, and the destructor has nothing left to free.
    m_pBrowserFrame = nullptr;
  }
  m_btnClose.Release();
  if (m_pErrorFrame) {
    m_pErrorFrame->Release();
    m_pErrorFrame = nullptr;
  }
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

void CFeedbackWndWeb::OnDocumentComplete(INVData* data) {
  INT isError = 0;
  // A load can complete on an error page, so completion alone is not success. Without data, or
  // without this value, the page counts as loaded.
  if (data && SUCCEEDED(data->GetInt(L"IsErrorUrl", &isError)) && isError) {
    melodex::WriteLog(melodex::kLogError, L"OnDocumentComplete %s failed", DefaultFeedbackUrl().c_str());
    CenterAndShow();
  }
}

void CFeedbackWndWeb::OnNavigateError(INVData*) {
  melodex::WriteLog(melodex::kLogError, L"Navigate %s failed", DefaultFeedbackUrl().c_str());
  CenterAndShow();
}

void CFeedbackWndWeb::OnPageClose(INVData*) {
  Destroy();
}

void CFeedbackWndWeb::OnWebCrash(INVData*) {
  melodex::WriteLog(melodex::kLogInfo, L"CFeedbackWndWeb::OnWebCrash()");
  Destroy();
}

int CFeedbackWndWeb::OnHBHostEvent(long eventId, void* data) {
  if (!m_pHost) {
    AssertFailed(__LINE__, L"m_pHost");
    return 0;
  }
  if (eventId == HBEVT_FAKE_ASYNC_CMD)
    return DealWebFakeAsyncJsonInfo(static_cast<const HBHostXmlCmd*>(data));
  return 0;
}

int CFeedbackWndWeb::DealWebFakeAsyncJsonInfo(const HBHostXmlCmd* command) {
  if (!command)
    return 0;
  if (command->nIdentifier < 0) {
    melodex::WriteLog(melodex::kLogError, L"CFeedbackWndWeb::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, nIdentifier = %d",
                      command->nIdentifier);
    melodex::WriteLog(melodex::kLogError, L"CFeedbackWndWeb::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, strXmlCmd = %s",
                      command->strXmlCmd.GetString());
    return 0;
  }
  // A command is taken only if its identifier matches this window's own browser; one from another
  // page returns 0 as not handled.
  if (!m_pBrowserFrame || !m_pBrowserFrame->IsIdentifierEqual(command->nIdentifier))
    return 0;
  std::wstring callback;
  // The command may destroy the window, so only the local callback text is used after this call.
  if (!DealWebJsonInfo(command->strXmlCmd.GetString(), GetHMainWindow(), callback))
    return 0;
  if (callback.empty())
    melodex::WriteLog(melodex::kLogError, L"Web Doesnot give callback!");
  else
    melodex::WriteLog(melodex::kLogInfo, L"DealWebFakeAsyncJsonInfo error");
  return 1;
}

// Returns 1 for a handled command and 0 for one it does not accept. For example
// {"cmd":{"value":"1074","subcmd":{"value":"SetWindowSize","data":{"width":500,"height":600}}}}
// calls ResizeAndShow(600, 500), which gives a window 500 wide and 665 high. An empty command
// counts as handled.
int CFeedbackWndWeb::DealWebJsonInfo(const std::wstring& command, HWND, std::wstring& callback) {
  if (command.empty())
    return 1;
  melodex::WriteLog(melodex::kLogInfo, L"DealWebXmlInfo ParseJson------- [%s]",
                    browser::PageCommandLogText(command).c_str());
  Json::Value root;
  // The text is narrowed to the ANSI code page for the parser, and the lambda below widens the
  // strings with the same code page.
  if (!ZL::StringToJson(win::WideToMultiByte(command, CP_ACP), root) || !root.isObject())
    return 0;
  const Json::Value& cmd = root["cmd"];
  // Each level is tested to be an object before it is indexed, because jsoncpp allows lookup by
  // name only on objects and null. The command number must be the text "1074"; the number 1074 is
  // refused.
  if (!cmd.isObject() || !cmd["value"].isString() || cmd["value"].asString() != "1074")
    return 0;
  const Json::Value& sub = cmd["subcmd"];
  if (!sub.isObject() || !sub["value"].isString())
    return 0;
  auto wide = [](const Json::Value& v) {
    return v.isString() ? win::MultiByteToWide(v.asString(), CP_ACP) : std::wstring();
  };
  const std::string name = sub["value"].asString();
  const Json::Value& data = sub["data"];
  if (name == "SetWindowSize") {
    // Without a data object both sizes are null values, which fail the integer test, so the
    // command is refused and the window keeps its size.
    const Json::Value width = data.isObject() ? data["width"] : Json::Value();
    const Json::Value height = data.isObject() ? data["height"] : Json::Value();
    if (!width.isInt() || !height.isInt())
      return 0;
    callback = wide(sub["callback"]);
    ResizeAndShow(height.asInt(), width.asInt());
    return 1;
  }
  if (name == "FeedbackSubmit") {
    callback = wide(sub["callback"]);
    // Missing or non-text content becomes an empty string; OnWebSubmit then sends no feedback text
    // but still goes on to the logs.
    OnWebSubmit(data.isObject() ? wide(data["content"]) : std::wstring());
    return 1;
  }
  if (name == "FeedbackCancel") {
    callback = wide(sub["callback"]);
    melodex::WriteLog(melodex::kLogInfo, L"FeedbackCancel");
    Destroy();
    return 1;
  }
  return 0;
}

// Sends the text first, then asks the owner window to upload its log, then queues the log mail,
// and finally closes the window and thanks the user.
void CFeedbackWndWeb::OnWebSubmit(const std::wstring& content) {
  const std::wstring qua = CUtil::GetQua();
  if (!content.empty())
    CProtocolFeedBack::GetInstance()->SendFeedback(qua.c_str(), content.c_str());
  if (HWND owner = Owner()) {
    melodex::WriteLog(melodex::kLogInfo, L"CFeedbackWndWeb::OnWebSubmit() post AVSDK log");
    ::PostMessageW(owner, WM_UPLOAD_AVSDK_LOG, 0, 0);
  }
  IStatusMgrHost* status = StatusMgr();
  // The mail's title needs the login data, so without the status manager the method ends here,
  // with the text and the upload request already on their way.
  if (!status) {
    AssertFailed(__LINE__, L"pStatusMgrHost");
    return;
  }
  UserLoginInfo login;
  status->get_UserLoginInfo(&login);
  const std::wstring title = std::wstring(login.strMuid.GetString()) + L"_" + qua;
  melodex::WriteLog(melodex::kLogInfo, L"start----CFeedbackWndWeb::OnWebSubmit(), strTitle = %s", title.c_str());
  // boost::bind stores copies of both strings, so the queued task does not depend on this window,
  // which is destroyed below.
  BoostAsyncThread::GetInstance()->Post(boost::bind(&CSendMail::SendLogMail, title, content));
  melodex::WriteLog(melodex::kLogInfo, L"end------CFeedbackWndWeb::OnWebSubmit(), strTitle = %s", title.c_str());
  // The window goes (and forgets its parent): the thanks belong to its owner, the main window.
  const HWND owner = Owner();
  Destroy();
  HBMessageBox(owner, L"感谢您的反馈，我们会尽快处理", L"反馈成功", 0, L"", L"", L"", -1);
}
