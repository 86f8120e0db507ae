/*
 * Runs a window that shows the coin purchase page in a browser frame and swaps in an error panel
 * when loading fails. Create builds the frame and opens the address; page commands then come in
 * through OnHBHostEvent, are matched to the frame's identifier and end in DealWebJsonInfo. An
 * "updatezcoin" command only sets a flag, which OnCloseClick turns into a message to the parent
 * window. Escape and a page crash close the window without that message.
 */
#include "PayWndWeb.h"

#include <CantixCommon/ForegroundWindow.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/UtilHB.h>

#include "BrowserPageFrame.h"
#include "PageCommand.h"
#include "PcConfig.h"

namespace {
constexpr const wchar_t* kSource = L"windows\\PayWndWeb";
}  // namespace

CPayWndWeb::~CPayWndWeb() = default;

// A configured address is used as it stands; otherwise the path, which brings its own leading
// slash, is appended to the web base setting.
CStringW CPayWndWeb::PageAddress() {
  CStringW url = CPcConfig::Get("ZcoinBuyUrl");
  if (url.IsEmpty()) {
    url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
    url += L"/node/room/selectzcoin";
  }
  return url;
}

void CPayWndWeb::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, kLayout);
  m_hParent = parent;
  if (!IsWindow()) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pWnd");
    return;
  }
  // A factory set beforehand replaces the real browser frame, and a frame that already exists is
  // kept.
  if (!m_pFrame)
    m_pFrame =
        m_frameFactory ? m_frameFactory(*this) : std::make_unique<CBrowserPageFrame>(this, m_pWnd, L"BrowserFrame");
  CComPtr<IHBFrame> error;
  // The error panel is required: without it creation stops before listeners are attached and the
  // page is opened.
  if (!Util::HB::GetElementByName<IHBFrame>(m_pWnd, L"ErrorFrame", error) || !error) {
    hbwrapper::LogAssert(kSource, __LINE__, L"m_pErrorFrame");
    return;
  }
  InitializeListaner();
  m_bBalanceChanged = false;
  m_bErrorShown = false;
  if (m_pFrame)
    m_pFrame->OpenUrl(PageAddress());
  CenterWindow(GetHMainWindow(), parent);
}

void CPayWndWeb::ShowPage() {
  if (!IsWindow())
    return;
  CenterWindow(GetHMainWindow(), m_hParent);
  CComPtr<IHBFrame> error;
  if (Util::HB::GetElementByName<IHBFrame>(m_pWnd, L"ErrorFrame", error) && error)
    error->put_Hidden(TRUE);
  m_bErrorShown = false;
  if (m_pFrame)
    m_pFrame->Show(true);
  melodex::ShowAndSetForeWnd(GetHMainWindow(), 5);
}

// The reverse of ShowPage: the panel becomes visible and the browser frame is hidden, so the two
// are swapped together.
void CPayWndWeb::ShowError() {
  CenterWindow(GetHMainWindow(), m_hParent);
  CComPtr<IHBFrame> error;
  if (IsWindow() && Util::HB::GetElementByName<IHBFrame>(m_pWnd, L"ErrorFrame", error) && error)
    error->put_Hidden(FALSE);
  m_bErrorShown = true;
  if (m_pFrame)
    m_pFrame->Show(false);
  ShowWindow(5);
}

void CPayWndWeb::OnNavigateError() {
  ShowError();
}

// A failed load can also arrive as a completed document whose address is an error page, so it is
// handled like a navigation error.
void CPayWndWeb::OnDocumentComplete(bool isErrorUrl) {
  if (isErrorUrl)
    ShowError();
}

void CPayWndWeb::OnDocumentComplete(INVData* data) {
  OnDocumentComplete(CBrowserPageFrame::IsErrorUrl(data));
}

void CPayWndWeb::OnWebCrash(INVData*) {
  melodex::WriteLog(melodex::kLogInfo, L"CPayWndWeb::OnWebCrash()");
  CloseWithoutRefresh();
}

int CPayWndWeb::OnHBHostEvent(long eventId, void* data) {
  const HBHostXmlCmd* record = CPageCommand::FromHostEvent(m_pHost != nullptr, kSource, eventId, data);
  return record ? DealWebFakeAsyncJsonInfo(record->nIdentifier, record->strXmlCmd) : 0;
}

int CPayWndWeb::DealWebFakeAsyncJsonInfo(int identifier, const CStringW& command) {
  if (!CPageCommand::IdentifierValid(L"CPayWndWeb", identifier, command))
    return 0;
  // A command carrying another frame's identifier is not for this window and is left unhandled
  // with 0.
  if (!m_pFrame || identifier != m_pFrame->GetIdentifier())
    return 0;
  CPageCommand parsed;
  // The text is parsed here only for its callback; DealWebJsonInfo parses it again to act on it.
  // Empty text fails this parse yet gets 1 below, so it ends in the first log line.
  bool known = parsed.Parse(command);
  if (!DealWebJsonInfo(command))
    return 0;
  // No command of this window fills an answer, so a callback is never called.
  if (!known || parsed.callback.IsEmpty())
    melodex::WriteLog(melodex::kLogError, L"Web Doesnot give callback!");
  else
    melodex::WriteLog(melodex::kLogInfo, L"DealWebFakeAsyncJsonInfo error");
  return 1;
}

// Gives 0 only for non-empty text that Parse refuses; an unlisted name of the right family is
// ignored and still gives 1.
int CPayWndWeb::DealWebJsonInfo(const CStringW& command) {
  if (command.IsEmpty())
    return 1;
  melodex::WriteLog(melodex::kLogInfo, L"DealWebXmlInfo ParseJson------- [%s]",
                    browser::PageCommandLogText(command.GetString()).c_str());
  CPageCommand cmd;
  if (!cmd.Parse(command))
    return 0;
  if (cmd.name == L"updatezcoin") {
    melodex::WriteLog(melodex::kLogInfo, L"[CPayWndWeb]");
    m_bBalanceChanged = true;
  } else if (cmd.name == L"SetSize") {
    int width = 0, height = 0;
    // Both or neither: a size is taken only when both are JSON integers.
    if (cmd.data.isObject() && cmd.data["width"].isInt() && cmd.data["height"].isInt()) {
      width = cmd.data["width"].asInt();
      height = cmd.data["height"].asInt();
    }
    if (IsWindow()) {
      // With the origin at 0,0 the right and bottom edges equal the size, so 600 by 400 becomes
      // {0, 0, 600, 400}. Centring comes afterwards because it has to work with the new size.
      m_pWnd->put_FrameRect(RECT{0, 0, width, height});
      CenterWindow(GetHMainWindow(), m_hParent);
    }
  }
  return 1;
}

void CPayWndWeb::OnCloseClick() {
  // The message must be posted before CloseWithoutRefresh, which clears the flag.
  if (m_bBalanceChanged && m_hParent)
    ::PostMessageW(m_hParent, kRefreshFinance, 0, 0);
  m_bBalanceChanged = false;
  melodex::WriteLog(melodex::kLogInfo, L"CPayWndWeb::OnCloseClick()");
  CloseWithoutRefresh();
}

void CPayWndWeb::CloseWithoutRefresh() {
  m_bBalanceChanged = false;
  if (IsWindow())
    Destroy();
  m_pFrame.reset();
}

// Escape drops a pending balance change, unlike the close button.
HRESULT CPayWndWeb::OnPreKeyDown(tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (arg && arg->uMsg == HBMSG_KEYDOWN && arg->wParam == VK_ESCAPE)
    CloseWithoutRefresh();
  return 0;
}

void CPayWndWeb::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  CComPtr<IHBElement> close;
  // A missing close button skips only its own listener; the key listener below is still attached.
  if (Util::HB::GetElementByName<IHBElement>(m_pWnd, L"CloseButton", close) && close)
    m_eventHelper.AddListener(close, HBEVT_CLICK, &CPayWndWeb::OnCloseEvent);
  m_messageHelper.AddMessageListener(m_pWnd, HBMSG_KEYDOWN, &CPayWndWeb::OnPreKeyDown);
}

// The frame was built on this window, so it is released before the base class handles the
// destruction. When CloseWithoutRefresh started it, its own reset then finds the pointer empty,
// which does no harm.
HRESULT CPayWndWeb::OnHBEvent_Destroy(INVData* data) {
  m_pFrame.reset();
  return CPWHBWindow::OnHBEvent_Destroy(data);
}
