/*
 * Shows a web page for a published or shared work and carries out the commands the page sends
 * back. The caller sets m_nMode and either m_strPID (mode 0) or m_outputInfo (mode 1) before
 * Create, which builds the address from them and opens it in a browser frame. The load result
 * leads to ShowSuccess or ShowFailure. Page commands enter at OnHBHostEvent, are matched to this
 * window's frame by identifier and are then parsed as JSON in DealWebXmlInfo.
 */
#include "Record/CPublishCompleteWnd.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixHBWrapper/PWHBMessageBox.h>
#include <CantixInterface_Common.h>
#include <HBHost/IStatusMgrHost.h>
#include <json/json.h>
#include <protocol/ProtocolText.h>
#include <win/text.h>
#include <win/thread.h>

#include "Record/RecordWindowSupport.h"
#include "report/CVXReport.h"

namespace {
const wchar_t kFile[] = L"CPublishCompleteWnd";

// A function-local static is built on first use, so a factory can be set even during another
// unit's static initialisation.
PublishPageFrameFactory& Factory() {
  static PublishPageFrameFactory factory;
  return factory;
}
std::function<void(const CString&)>& PlayHandler() {
  static std::function<void(const CString&)> handler;
  return handler;
}

// Works on a copy because the encoder rewrites its argument in place.
CString Encoded(const CString& text) {
  CStringW copy = text;
  melodex::UTF8URLEncode(copy);
  return copy;
}

// A missing key or a value that is not a string gives an empty text. The value passed in must be
// an object, which the callers check first.
std::string JsonText(const Json::Value& value, const char* key) {
  const Json::Value& v = value[key];
  return v.isString() ? v.asString() : std::string();
}

CString Wide(const std::string& utf8) {
  CStringW out;
  Utf8ToCStringW(-1, out, utf8.c_str());
  return out;
}
}  // namespace

void SetPublishPageFrameFactory(PublishPageFrameFactory factory) {
  Factory() = std::move(factory);
}

void SetPublishPlayOutputHandler(std::function<void(const CString& shareId)> handler) {
  PlayHandler() = std::move(handler);
}

CPublishCompleteWnd::CPublishCompleteWnd() = default;

CPublishCompleteWnd::~CPublishCompleteWnd() {
  if (IsWindow())
    Destroy();
  // A frame can exist without a window when CreateByXtml failed after the frame was made, so it is
  // destroyed separately.
  if (m_pBrowserFrame)
    m_pBrowserFrame->Destroy();
}

// Returns an empty string when mode 0 finds no record for the PID; Create takes that as an error.
// In mode 0 the Postfix decides between audio and video, in mode 1 the presence of a video address
// does.
std::wstring CPublishCompleteWnd::BuildUrl() {
  UserLoginInfo login;
  if (m_pStatusMgr)
    m_pStatusMgr->get_UserLoginInfo(&login);
  CString mediaId, mediaName, desc, type, songId;
  CString shareType = L"publish";
  if (m_nMode == 0) {
    OutputData* work = CantixDataMgr::GetInstance()->FindOutputData(m_strPID);
    if (!work)
      return {};
    mediaId = work->ShareID;
    mediaName = work->Name;
    desc = work->Des;
    type = work->Postfix == L".m4a" ? L"audio" : L"video";
    songId = work->Mid;
  } else if (m_nMode == 1) {
    mediaId = m_outputInfo.strShareId;
    mediaName = m_outputInfo.strName;
    desc = m_outputInfo.strContent;
    type = m_outputInfo.strPlayUrlVedio.IsEmpty() ? L"audio" : L"video";
    songId = m_outputInfo.strMid;
    shareType = L"share";
  }
  // Variable values are encoded so that an & in a work's name cannot begin a new parameter;
  // shareType is one of two fixed words and goes in as it is. The temporaries behind the GetString
  // pointers live until the whole statement ends, so FormatW must stay inside it.
  std::wstring query =
      win::FormatW(L"nick=%s&muid=%s&mediaid=%s&medianame=%s&pub_desc=%s&cover=%s&type=%s&songid=%s&sharetype=%s",
                   Encoded(login.strNick).GetString(), Encoded(login.strLoginUid).GetString(),
                   Encoded(mediaId).GetString(), Encoded(mediaName).GetString(), Encoded(desc).GetString(), L"",
                   Encoded(type).GetString(), Encoded(songId).GetString(), shareType.GetString());
  std::wstring page = vocora::service::GetServerSetting(vocora::service::kWebBase) + L"/pcclient/published.html";
  // The query is an argument and not part of the format, because its percent escapes would be read
  // as format specifiers. The tick count makes the address differ between openings.
  return win::FormatW(L"%s?%s&Time=%ld&playmode=local", page.c_str(), query.c_str(),
                      static_cast<long>(GetTickCount()));
}

void CPublishCompleteWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  // OnHBEvent_Destroy discards the frame, so each opening normally makes a new one, from the
  // installed factory if there is one.
  if (!m_pBrowserFrame)
    m_pBrowserFrame = Factory() ? Factory()(this) : MakePublishBrowserFrame(this);
  CreateByXtml(parent, L"platformxtml:Cantix.xml|PublishCompleteWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  if (m_pBrowserFrame)
    m_pBrowserFrame->AttachToElementByName(m_pWnd, L"BrowserFrame");
  if (!record::Bind(m_pWnd, kFile, __LINE__, L"ErrorFrame", m_pErrorFrame, L"m_pErrorFrame"))
    return;
  m_staticTitle.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"StaticTitle"));
  InitializeListaner();
  m_pStatusMgr = record::TakeStatusMgr();
  m_strUrl = BuildUrl();
  // Closing here makes the caller's IsWindow check fail, so the modal loop is not entered.
  if (m_strUrl.empty()) {
    HBMessageBox(GetRecordDlgHwnd(), L"分享错误", L"错误", 0, L"", L"", L"", 0);
    CloseWindow();
    return;
  }
  if (!m_pBrowserFrame || !m_pBrowserFrame->OpenUrl(m_strUrl, m_pWnd))
    OnNavigateError();  // no page can be shown: the error panel says so
}

void CPublishCompleteWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CPublishCompleteWnd::OnHBPreMessage);
}

HRESULT CPublishCompleteWnd::OnHBEvent_Destroy(INVData* data) {
  // The frame goes before the base class finishes the window it is attached to. Code that may run
  // after a close must therefore expect a null m_pBrowserFrame.
  if (m_pBrowserFrame) {
    m_pBrowserFrame->Destroy();
    m_pBrowserFrame.reset();
  }
  m_pErrorFrame.Release();
  m_staticTitle.Release();
  record::StopPreMessages(m_listener, m_pWnd);
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

// Also called after the page has asked for a new size, so that the window is centred again with
// its new dimensions.
void CPublishCompleteWnd::ShowSuccess() {
  CenterWindow(GetHMainWindow(), nullptr);
  if (m_pErrorFrame)
    m_pErrorFrame->put_Hidden(TRUE);
  if (m_pBrowserFrame)
    m_pBrowserFrame->ShowWindow(SW_SHOW);
  m_staticTitle.SetText(m_nMode == 1 ? L"分享" : L"发布成功");
  ShowWindow(SW_SHOW);
}

void CPublishCompleteWnd::ShowFailure() {
  CenterWindow(GetHMainWindow(), nullptr);
  if (m_pErrorFrame)
    m_pErrorFrame->put_Hidden(FALSE);
  if (m_pBrowserFrame)
    m_pBrowserFrame->ShowWindow(SW_HIDE);
  m_staticTitle.SetText(m_nMode == 1 ? L"分享失败" : L"发布失败");
  ShowWindow(SW_SHOW);
}

void CPublishCompleteWnd::OnDocumentComplete(bool isErrorUrl) {
  if (isErrorUrl) {
    melodex::WriteLog(4, L"OnDocumentComplete %s failed", m_strUrl.c_str());
    ShowFailure();
  } else {
    ShowSuccess();
  }
}

void CPublishCompleteWnd::OnNavigateError() {
  melodex::WriteLog(4, L"Navigate %s failed", m_strUrl.c_str());
  ShowFailure();
}

void CPublishCompleteWnd::OnPageClose() {
  CloseWindow();
}

int CPublishCompleteWnd::OnHBHostEvent(long eventId, void* data) {
  if (!m_pHost) {
    record::LogAssert(kFile, __LINE__, L"m_pHost");
    return 0;
  }
  // Only the asynchronous page command carries the data type that is cast to below.
  if (eventId != HBEVT_FAKE_ASYNC_CMD || !data)
    return 0;
  auto* command = static_cast<HBHostXmlCmd*>(data);
  return DealWebFakeAsyncJsonInfo(command->nIdentifier, command->strXmlCmd.GetString());
}

// Returns 1 when the command was dealt with and 0 when it was refused. The identifier must be that
// of this window's own frame, so commands from other browser frames are ignored.
int CPublishCompleteWnd::DealWebFakeAsyncJsonInfo(int identifier, const std::wstring& command) {
  if (identifier < 0) {
    melodex::WriteLog(4, L"CPublishCompleteWnd::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, nIdentifier = %d",
                      identifier);
    melodex::WriteLog(4, L"CPublishCompleteWnd::DealWebFakeAsyncJsonInfo(), xmlCmd is wrong, strXmlCmd = %s",
                      command.c_str());
    return 0;
  }
  if (!m_pBrowserFrame || identifier != m_pBrowserFrame->GetIdentifier())
    return 0;
  std::wstring callback, answer;
  if (!DealWebXmlInfo(command, callback, answer))
    return 0;
  if (callback.empty()) {
    melodex::WriteLog(4, L"Web Doesnot give callback!");
  } else if (!answer.empty()) {
    for (size_t at; (at = answer.find(L"\r\n")) != std::wstring::npos;)
      answer.erase(at, 2);
    if (m_pBrowserFrame)
      m_pBrowserFrame->CallJS(callback, answer);
  } else {
    melodex::WriteLog(2, L"DealWebFakeAsyncJsonInfo error");
  }
  return 1;
}

// Expects cmd.value "1074" and, in cmd.subcmd, a value naming the action, an optional callback and
// a data object. Since JsonText accepts strings only, an unquoted 1074 is rejected.
int CPublishCompleteWnd::DealWebXmlInfo(const std::wstring& command, std::wstring& callback, std::wstring&) {
  if (command.empty())
    return 1;
  melodex::WriteLog(2, L"DealWebXmlInfo ParseJson------- [%s]", browser::PageCommandLogText(command).c_str());
  Json::Value root;
  if (!ZL::StringToJson(CStringWToUtf8(CStringW(command.c_str())), root) || !root.isObject())
    return 0;
  const Json::Value& cmd = root["cmd"];
  if (!cmd.isObject() || JsonText(cmd, "value") != "1074")
    return 0;
  const Json::Value& sub = cmd["subcmd"];
  if (!sub.isObject())
    return 0;
  CString name = Wide(JsonText(sub, "value"));
  callback = Wide(JsonText(sub, "callback")).GetString();
  const Json::Value& data = sub["data"];
  auto text = [&data](const char* key) { return data.isObject() ? Wide(JsonText(data, key)) : CString(); };
  // A missing member or one that is not numeric gives 0; a quoted "600" also counts as 0, as a
  // string does not convert to int here.
  auto number = [&data](const char* key) {
    return data.isObject() && data[key].isConvertibleTo(Json::intValue) ? data[key].asInt() : 0;
  };
  if (name == L"SetWindowSize") {
    // The page reports its own size and the window is made 40 higher: 600 by 460 becomes 600 by
    // 500.
    SetSize(SIZE{number("width"), number("height") + 40});
    ShowSuccess();
    return 1;
  }
  if (name == L"clientReport") {
    CString one = text("one"), two = text("two"), three = text("three");
    // The first two texts are required; the third may be empty.
    if (!one.IsEmpty() && !two.IsEmpty()) {
      melodex::WriteLog(2, L"Report One:%s, Tow:%s, Three:%s", one.GetString(), two.GetString(), three.GetString());
      CVXReport::ReportAction(one, two, three);
    }
    return 0;
  }
  if (name == L"Play") {
    // The handler runs while the window is still open; without one the command just closes the
    // page.
    if (PlayHandler())
      PlayHandler()(text("shareid"));
    CloseWindow();
    return 1;
  }
  return 0;
}

HRESULT CPublishCompleteWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  std::wstring name;
  HRESULT target = record::ClickTarget(arg, frame, kFile, __LINE__, &name);
  // S_FALSE is turned into S_OK and other results are passed on; the name is used only after S_OK.
  if (target != S_OK)
    return target == S_FALSE ? S_OK : target;
  if (name == L"BtnClose")
    CloseWindow();
  return S_OK;
}
