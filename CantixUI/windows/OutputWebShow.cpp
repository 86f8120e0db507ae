/*
 * Shows a work's web page either large over the main window's client area or small in its
 * bottom-left corner. Opening builds an address and loads it; the animations or
 * ShowSmallWndWithoutAni then choose the size, and SetState applies the matching look from a
 * table. Failed loads and crashes are kept in m_bNetworkError and m_bCrash, which later state
 * choices read. Commands from the page arrive through OnHBHostEvent, are matched to the current
 * page and are answered through a script callback. A crash drops the page object, and EnsureFrame
 * makes a new one for the next opening.
 */
#include "OutputWebShow.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixDataMgr/CantixDataRecords.h>
#include <CantixHBWrapper/HBAssert.h>
#include <CantixHBWrapper/UtilHB.h>
#include <HBHost/CantixHelpers.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

#include "BrowserPageFrame.h"
#include "PageCommand.h"
#include "PcConfig.h"

namespace {

constexpr const wchar_t* kSource = L"windows\\OutputWebShow";
// The page knows this reserved host: it plays the named local file.
constexpr const wchar_t* kLocalPlayFormat = L"http://localplay.vocora.invalid/key?localfile=%s";
constexpr UINT kSingThisSong = 10077;
constexpr UINT kPublish = 10078;
constexpr UINT kReLogin = 10101;
constexpr UINT kRefreshFinance = 22842;

// The frame's elements, in the order they are found, and where.
enum {
  // These values index m_elements and kPlaces and are also bit positions in the look masks, so a
  // new element needs the same position in both lists.
  kBtnShowSmall,
  kBtnShowClose,
  kFrmWebWnd,
  kFrameNetworkError,
  kFrameWebCrashError,
  kImageLogo,
  kErrorPanel,
  kWebErrorText,
  kBtnRefresh,
  kImageCrashLogo,
  kBtnTryRecover,
};
struct ElementPlace {
  const wchar_t* name;
  int inside;  // -1: the frame itself
};
// A parent has to stand before its children, because Create searches inside an element it has
// already found: ImageLogo is looked up in entry 3, FrameNetworkError.
constexpr ElementPlace kPlaces[] = {
    {L"BtnShowSmall", -1},         {L"BtnShowClose", -1},         {L"FrmWebWnd", -1},
    {L"FrameNetworkError", -1},    {L"FrameWebCrashError", -1},   {L"ImageLogo", kFrameNetworkError},
    {L"ErrorPanel", kFrameNetworkError}, {L"WebErrorText", kFrameNetworkError}, {L"BtnRefresh", kFrameNetworkError},
    {L"ImageCrashLogo", kFrameWebCrashError}, {L"BtnTryRecover", kFrameWebCrashError},
};

// For example kFrmWebWnd is 2, so its bit is 4.
constexpr unsigned Bit(int element) {
  return 1u << element;
}

// How each view looks: background, margins, the elements shown and hidden, the page and the frame.
struct ViewLook {
  // SetState reads one of these per view. An element in neither mask keeps its visibility; no look
  // names FrmWebWnd or ErrorPanel in its masks.
  tagARGB background;
  RECT frameMargin;      // the page frame and the network-error frame
  bool crashFrameToo;    // the crash frame gets that margin as well
  int panel;             // the error panel or the try-recover button
  RECT panelMargin;
  unsigned shown, hidden;
  // The crash looks leave the page untouched, since WebCrash has already dropped it.
  int page;              // 0 untouched, 1 hidden then shown, 2 hidden
  // The big looks leave this false because DoShowOutputAnimation has shown the frame before they
  // are applied.
  bool showFrame;
};
// The text, logo and refresh button sit inside FrameNetworkError, which the small page look itself
// hides.
constexpr unsigned kSmallPageShown = Bit(kBtnShowClose) | Bit(kWebErrorText) | Bit(kImageLogo) | Bit(kBtnRefresh);
constexpr unsigned kCrashParts = Bit(kBtnTryRecover) | Bit(kImageCrashLogo) | Bit(kFrameWebCrashError);
constexpr unsigned kErrorParts = Bit(kWebErrorText) | Bit(kImageLogo) | Bit(kBtnRefresh) | Bit(kFrameNetworkError);
// The entries have to stay in the order of the ViewState values from kSmallPage on, because the
// state is turned into an index by subtraction: kSmallPage reads entry 0. A value outside these
// six views must not be passed.
const ViewLook& LookOf(COutputWebShow::ViewState state) {
  static const ViewLook looks[] = {
      // small page
      {0xFF2F2A2A, {0, 14, 0, 0}, false, kErrorPanel, {0, 0, 0, 40}, kSmallPageShown,
       Bit(kBtnShowSmall) | Bit(kFrameNetworkError) | kCrashParts, 1, true},
      // small network error
      {0xFF2F2A2A, {0, 14, 0, 0}, false, kErrorPanel, {0, 0, 0, 40},
       Bit(kBtnShowClose) | Bit(kWebErrorText) | Bit(kBtnRefresh) | Bit(kFrameNetworkError),
       Bit(kBtnShowSmall) | Bit(kImageLogo) | kCrashParts, 2, true},
      // small crash
      {0xFF2F2A2A, {0, 14, 0, 0}, true, kBtnTryRecover, {0, 0, 0, 40},
       Bit(kBtnShowClose) | Bit(kBtnTryRecover) | Bit(kFrameWebCrashError),
       Bit(kBtnShowSmall) | kErrorParts | Bit(kImageCrashLogo), 0, true},
      // big page
      {0xFF3E3838, {100, 80, 100, 80}, true, kErrorPanel, {0, 0, 0, 238}, Bit(kBtnShowSmall),
       Bit(kBtnShowClose) | kErrorParts | kCrashParts, 1, false},
      // big network error
      {0xFF3E3838, {100, 80, 100, 80}, true, kErrorPanel, {0, 0, 0, 238}, Bit(kBtnShowSmall) | kErrorParts,
       Bit(kBtnShowClose) | kCrashParts, 2, false},
      // big crash
      {0xFF3E3838, {100, 80, 100, 80}, true, kBtnTryRecover, {0, 0, 0, 238}, Bit(kBtnShowSmall) | kCrashParts,
       Bit(kBtnShowClose) | kErrorParts, 0, false},
  };
  return looks[int(state) - int(COutputWebShow::kSmallPage)];
}

// The question mark is already added, so `query` starts with its first parameter name.
// Placeholders stay in the result for the callers to replace.
CStringW DefaultPage(const wchar_t* query) {
  CStringW url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
  url += L"/pcclient/ugcdetail.html?";
  url += query;
  return url;
}

}  // namespace

COutputWebShow::COutputWebShow(IOutputWebShowOwner* owner) : m_owner(owner) {}

// The listener is detached while the frame is still there to detach from, and the page is
// destroyed before the elements it may sit in are released.
COutputWebShow::~COutputWebShow() {
  DetachListener();
  if (m_pPage)
    m_pPage->Destroy();
  m_pPage.reset();
  for (auto& e : m_elements)
    e.Release();
  m_pBrush.Release();
  m_animationSink.Release();
  m_messageSink.Release();
}

void COutputWebShow::Create(HWND owner, IHBElement* parent) {
  if (IsFrame()) {
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::Create(), m_pFrame not null.");
    return;
  }
  // Later used as the target of the posted messages; DealWebJsonInfo falls back to the owner
  // object's window while it is null.
  m_hOwner = owner;
  if (!CreateFrameByXml(parent, const_cast<wchar_t*>(kLayout)))
    return;
  for (int e = 0; e < kElements; ++e) {
    // For a child, `in` is an element found in an earlier turn of this loop. The first one missing
    // ends the set-up before the listeners are attached.
    IHBElement* in = kPlaces[e].inside < 0 ? static_cast<IHBElement*>(m_pFrame.get()) : m_elements[kPlaces[e].inside];
    if (!in || !Util::HB::GetElementByName<IHBFrame>(in, kPlaces[e].name, m_elements[e]) || !m_elements[e]) {
      hbwrapper::LogAssert(kSource, __LINE__, kPlaces[e].name);
      return;
    }
  }
  InitializeListaner();
}

// The pointer is borrowed from m_elements without an added reference; an unknown name gives null.
IHBFrame* COutputWebShow::Element(const wchar_t* name) const {
  for (int e = 0; e < kElements; ++e)
    if (CStringW(kPlaces[e].name) == name)
      return m_elements[e];
  return nullptr;
}

// One listener on the frame serves its buttons, so a new button needs a branch in OnButton but no
// listener of its own.
void COutputWebShow::InitializeListaner() {
  m_messageSink.Create(this);
  m_messageSink.SetPreMessage(this, &COutputWebShow::OnBtnShowSmall);
  if (CComQIPtr<IHBMessageSupporter> supporter{m_pFrame.get()})
    supporter->AddMessageListener(m_messageSink.get());
  m_animationSink.Create(this);
  m_animationSink.SetOnEvent(this, &COutputWebShow::OnAnimationEvent);
}

void COutputWebShow::DetachListener() {
  // The handler is cleared first, so the sink no longer calls this object even when it cannot be
  // removed from the frame.
  m_messageSink.ClearPreMessage();
  if (m_pFrame && m_messageSink.get())
    if (CComQIPtr<IHBMessageSupporter> supporter{m_pFrame.get()})
      supporter->RemoveMessageListener(m_messageSink.get());
}

// Handles clicks for the whole frame, not just the small-view button; other messages pass through
// untouched.
HRESULT COutputWebShow::OnBtnShowSmall(IHBFrame* target, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (!arg) {
    hbwrapper::LogAssert(kSource, __LINE__, L"NULL != pArg");
    return E_FAIL;
  }
  if (arg->uMsg != HBMSG_CLICK)
    return S_OK;
  if (!target) {
    hbwrapper::LogAssert(kSource, __LINE__, L"pTargetFrame");
    return E_FAIL;
  }
  OnButton(Util::HB::ElementName(target));
  return S_OK;
}

// A share id of abc in the big view turns the default query into offline=0&shareid=abc&ismax=1. A
// configured address may leave placeholders out; Replace then changes nothing.
CStringW COutputWebShow::OnlineAddress(const CStringW& configured, const CStringW& shareId, bool big) {
  CStringW url = configured.IsEmpty() ? DefaultPage(L"offline=$offline&shareid=$shareid&ismax=$ismax") : configured;
  url.Replace(L"$offline", L"0");
  url.Replace(L"$shareid", shareId);
  url.Replace(L"$ismax", big ? L"1" : L"0");
  return url;
}

CStringW COutputWebShow::LocalAddress(const CStringW& configured,
                                      const CStringW& mid,
                                      const CStringW& filePath,
                                      int isVideo,
                                      bool big) {
  CStringW url = configured.IsEmpty()
                     ? DefaultPage(L"offline=$offline&cantixmid=$cantixmid&url=$url&isvideo=$isvideo&ismax=$ismax")
                     : configured;
  // The whole local play address is encoded, not just the file path, because it travels as the
  // value of a single parameter; its own question mark and equals sign must not be read as part of
  // the outer address.
  CStringW local;
  local.Format(kLocalPlayFormat, filePath.GetString());
  melodex::UTF8URLEncode(local);
  CStringW video;
  video.Format(L"%d", isVideo);
  url.Replace(L"$offline", L"1");
  url.Replace(L"$cantixmid", mid);
  url.Replace(L"$isvideo", video);
  url.Replace(L"$ismax", big ? L"1" : L"0");
  // Last: the encoded address holds no placeholder, but a file name could.
  url.Replace(L"$url", local);
  return url;
}

// Does nothing while a page exists. A factory, when set, replaces the browser page; otherwise the
// page is hosted in this frame, or in the owner's element when the frame was not created.
void COutputWebShow::EnsureFrame() {
  if (m_pPage)
    return;
  if (m_frameFactory)
    m_pPage = m_frameFactory(*this);
  else
    m_pPage = std::make_unique<CBrowserPageFrame>(
        this, IsFrame() ? static_cast<IHBElement*>(m_pFrame.get()) : m_owner->WebFrameParent(), L"FrmWebWnd");
}

// `log` has to hold exactly one %s, as the address is its only argument. The address is kept in
// m_strUrl for RefreshUrl and OnRecoverClick.
void COutputWebShow::Open(const CStringW& url, const wchar_t* log) {
  EnsureFrame();
  // Cleared before loading, so that a failure Navigate reports during OpenUrl stays recorded.
  m_bNetworkError = false;
  m_strUrl = url;
  if (m_pPage)
    m_pPage->OpenUrl(url);
  m_owner->SetDefaultCookie(url, false);
  m_bCrash = false;
  melodex::WriteLog(melodex::kLogInfo, log, url.GetString());
}

void COutputWebShow::OpenOnlineUrl(const CStringW& shareId, bool big) {
  Open(OnlineAddress(CPcConfig::Get("OnlinePlayUrl"), shareId, big), L"COutputWebShow::OpenOnlineUrl=[%s]");
}

void COutputWebShow::OpenLocalUrl(const CStringW& mid, const CStringW& filePath, int isVideo, bool big) {
  Open(LocalAddress(CPcConfig::Get("LocalPlayUrl"), mid, filePath, isVideo, big), L"COutputWebShow::OpenLocalUrl=[%s]");
}

// Keeps what the page later asks for with GetScore and GetLocalSongInfo. A null work leaves the
// previous values.
void COutputWebShow::SetLocalScore(const OutputData* work) {
  if (!work)
    return;
  m_strScores.Empty();
  // Scores 90, 85 and 70 become "90,85,70": the comma follows each entry but the last, and an
  // empty list gives an empty string.
  for (size_t i = 0; i < work->AllScores.size(); ++i)
    m_strScores.AppendFormat(i + 1 < work->AllScores.size() ? L"%d," : L"%d", work->AllScores[i]);
  m_strSongName = work->Name;
  m_strMid = work->Mid;
  m_nScoreRank = int(work->ScoreRank);
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::SetLocalScore(),Scores=[%s]", m_strScores.GetString());
}

// Applies a look to the frame and then records the state. Without a frame only the flags and the
// page are changed.
void COutputWebShow::SetState(ViewState state) {
  const ViewLook& look = LookOf(state);
  if (IsFrame()) {
    // The brush is made on first use and recoloured afterwards. If it cannot be made, the state
    // stays as it was.
    if (!m_pBrush && (!Util::HB::CreateObject(IID_IHBSolidBrush, IID_IHBSolidBrush,
                                              reinterpret_cast<void**>(&m_pBrush)) ||
                      !m_pBrush)) {
      hbwrapper::LogAssert(kSource, __LINE__, L"m_pBrush");
      return;
    }
    m_pBrush->put_Color(look.background);
    m_pFrame->put_Background(m_pBrush);
    for (int e : {int(kFrmWebWnd), int(kFrameNetworkError)})
      if (m_elements[e])
        m_elements[e]->put_Margin(look.frameMargin);
    if (look.crashFrameToo && m_elements[kFrameWebCrashError])
      m_elements[kFrameWebCrashError]->put_Margin(look.frameMargin);
    if (m_elements[look.panel])
      m_elements[look.panel]->put_Margin(look.panelMargin);
    for (int e = 0; e < kElements; ++e) {
      if (!m_elements[e])
        continue;
      // The shown mask is tested first, so it wins should an element ever be in both.
      if (look.shown & Bit(e))
        m_elements[e]->put_Hidden(FALSE);
      else if (look.hidden & Bit(e))
        m_elements[e]->put_Hidden(TRUE);
    }
  }
  m_state = state;
  // Read later to choose the size of error views and the ismax value of a reload, so it has to
  // change together with m_state.
  m_bBig = state == kBigPage || state == kBigNetworkError || state == kBigCrash;
  if (m_pPage && look.page == 1) {
    // Hiding first makes the second call a real change from hidden to shown even when the page was
    // already visible.
    m_pPage->Show(false);
    m_pPage->Show(true);
  } else if (m_pPage && look.page == 2) {
    m_pPage->Show(false);
  }
  if (look.showFrame)
    SetShown(true);
}

void COutputWebShow::SetShown(bool shown) {
  // Recorded even when there is no frame to show or hide.
  m_bShown = shown;
  if (IsFrame())
    CPWHBFrame::ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

void COutputWebShow::SmallRect(RECT* rect) {
  // The small view keeps to the bottom-left corner: with a client bottom of 700 its top is 700 -
  // kSmallHeight.
  const RECT c = m_owner->MainClientRect();
  *rect = RECT{c.left, c.bottom - kSmallHeight, c.left + kSmallWidth, c.bottom};
}

// Returns false when the frame or the named animation is missing; nothing is started then, so no
// end event follows.
bool COutputWebShow::StartViewAnimation(const wchar_t* name, RECT from, RECT to) {
  if (!IsFrame())
    return false;
  CComPtr<IHBAnimation> animation;
  if (!Util::HB::GetElementByName<IHBAnimation>(m_pFrame.get(), name, animation) || !animation)
    return false;
  m_animationSink.Create(this);
  m_animationSink.SetOnEvent(this, &COutputWebShow::OnAnimationEvent);
  // Removing the sink before adding it keeps it registered once when the same animation is played
  // again; otherwise one end would be reported several times.
  animation->RemoveEventSink(m_animationSink.get());
  animation->AddEventSink(m_animationSink.get());
  animation->put_RectRange(from, to);
  // The frame is moved to the start rectangle before the animation begins, so it does not flash at
  // its previous place.
  SetFrameRect(from);
  StartAnimation(animation);
  return true;
}

HRESULT COutputWebShow::OnAnimationEvent(IHBElement* element, LONG type, LONG) {
  if (type != HBANIEVT_END || !element)
    return S_OK;
  // The end is accepted only from the element with this name; ends reported by others must not
  // switch the view.
  if (Util::HB::ElementName(element) == L"OutputWebShowWnd")
    OnAnimationEnd();
  return S_OK;
}

void COutputWebShow::DoShowOutputAnimation() {
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DoShowOutputAnimation()");
  SetShown(true);
  // Until the end event m_bBig may still be false; Navigate and WebCrash read this value to treat
  // a growing view as big.
  m_nAnimation = 1;
  const RECT c = m_owner->MainClientRect();
  // Growth starts from an empty rectangle in the bottom-left corner: a client area of {0, 0, 1000,
  // 700} goes from {0, 700, 0, 700} to the full area.
  StartViewAnimation(L"Show_Output_Animation", RECT{c.left, c.bottom, c.left, c.bottom}, c);
}

void COutputWebShow::DoHideOutputAnimation() {
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DoHideOutputAnimation()");
  m_nAnimation = 2;
  RECT small;
  SmallRect(&small);
  // The tab's page is shown before the shrinking starts, because the frame uncovers it on the way
  // down.
  m_owner->ShowCurrentPage(true);
  StartViewAnimation(L"Hide_Output_Animation", m_owner->MainClientRect(), small);
}

void COutputWebShow::SmallStateAfterShrink() {
  // A crash outranks a network error: the page is gone either way.
  if (m_bCrash) {
    SetState(kSmallCrash);
  } else if (m_bNetworkError) {
    SetState(kSmallNetworkError);
  } else {
    // Only a page that loaded is told that it was minimised; the two error views have none to
    // tell.
    CallWebMin();
    SetState(kSmallPage);
  }
}

void COutputWebShow::OnAnimationEnd() {
  if (m_nAnimation == 1) {
    // The tab's page is hidden only now, when the big view covers the client area completely;
    // earlier it would leave a gap around the growing frame.
    m_owner->ShowCurrentPage(false);
    SetState(m_bNetworkError ? kBigNetworkError : kBigPage);
  } else if (m_nAnimation == 2) {
    SmallStateAfterShrink();
  }
  // Back to zero so that a further end event changes nothing.
  m_nAnimation = 0;
}

// Reaches the same result as the shrinking animation in one step: the same rectangle, the tab's
// page visible and the same choice of state.
void COutputWebShow::ShowSmallWndWithoutAni() {
  SetShown(true);
  RECT small;
  SmallRect(&small);
  SetFrameRect(small);
  m_owner->ShowCurrentPage(true);
  SmallStateAfterShrink();
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::ShowSmallWndWithoutAni()");
}

void COutputWebShow::CallWebStop() {
  // After a crash there is no page left to run the script in.
  if (!m_pPage)
    return;
  m_pPage->ExecJScript(L"onMediaStop", L"");
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::CallWebStop(),onMediaStop");
}

void COutputWebShow::CallWebMin() {
  if (!m_pPage)
    return;
  m_pPage->ExecJScript(L"onPlayWindowMinimum", L"");
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::CallWebMin(),onPlayWindowMinimum");
}

// m_strUrl still carries the size it was opened with. A work opened small with ismax=0 and
// enlarged since has to be reloaded with ismax=1, or the page would lay itself out for the small
// view.
void COutputWebShow::FixIsMax() {
  if (m_bBig)
    m_strUrl.Replace(L"ismax=0", L"ismax=1");
  else
    m_strUrl.Replace(L"ismax=1", L"ismax=0");
}

void COutputWebShow::RefreshUrl() {
  // While this flag is set OnDocumentComplete ignores successful loads, so it has to be cleared
  // for the error view to give way.
  m_bNetworkError = false;
  FixIsMax();
  if (m_pPage)
    m_pPage->OpenUrl(m_strUrl);
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::RefreshUrl=[%s]", m_strUrl.GetString());
}

void COutputWebShow::OnRecoverClick() {
  FixIsMax();
  // WebCrash released the page, so a new one has to exist before the address is opened again.
  EnsureFrame();
  m_bNetworkError = false;
  m_bCrash = false;
  if (m_pPage)
    m_pPage->OpenUrl(m_strUrl);
  // True asks the owner to mark the default cookie as needed as well, unlike the call in Open.
  m_owner->SetDefaultCookie(m_strUrl, true);
  if (m_elements[kFrameWebCrashError])
    m_elements[kFrameWebCrashError]->put_Hidden(TRUE);
  SetState(m_bBig ? kBigPage : kSmallPage);
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnRecoverClick=[%s]", m_strUrl.GetString());
}

void COutputWebShow::OnButton(const CStringW& name) {
  if (name == L"BtnShowSmall") {
    // With a crashed page there is nothing to shrink to the small view, so the frame is hidden
    // without an animation.
    if (m_bCrash) {
      m_pPage.reset();
      SetShown(false);
    } else {
      melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnBtnShowSmall()");
      DoHideOutputAnimation();
    }
  } else if (name == L"BtnShowClose") {
    // A working page stays loaded when closed and only its media is stopped.
    if (m_bCrash)
      m_pPage.reset();
    else
      CallWebStop();
    SetShown(false);
  } else if (name == L"BtnRefresh") {
    RefreshUrl();
  } else if (name == L"BtnTryRecover") {
    OnRecoverClick();
  }
}

// Adjusts visibility and m_state directly instead of through SetState, so a finished load neither
// shows a closed frame nor changes its margins.
void COutputWebShow::OnDocumentComplete(bool hasData, bool isErrorUrl) {
  if (!hasData)
    return;
  if (isErrorUrl) {
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnDocumentComplete failed");
    if (m_pPage)
      m_pPage->Show(false);
    if (m_elements[kFrameNetworkError])
      m_elements[kFrameNetworkError]->put_Hidden(FALSE);
    m_state = m_bBig ? kBigNetworkError : kSmallNetworkError;
  } else if (!m_bNetworkError) {
    // Reached only when Navigate has not reported a failure for this load; otherwise the
    // completion would cover the error view with the page.
    if (m_pPage)
      m_pPage->Show(true);
    if (m_elements[kFrmWebWnd])
      m_elements[kFrmWebWnd]->put_Hidden(FALSE);
    for (int e : {int(kFrameNetworkError), int(kFrameWebCrashError)})
      if (m_elements[e])
        m_elements[e]->put_Hidden(TRUE);
    m_state = m_bBig ? kBigPage : kSmallPage;
  }
}

void COutputWebShow::OnDocumentComplete(INVData* data) {
  // IsErrorUrl is called even when `data` is null, so it has to accept null.
  OnDocumentComplete(data != nullptr, CBrowserPageFrame::IsErrorUrl(data));
}

void COutputWebShow::Navigate() {
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::Navigate %s failed", m_strUrl.GetString());
  m_bNetworkError = true;
  // A failure during growth counts as big: m_bBig may be false, but m_nAnimation is 1. The flag
  // set above makes OnAnimationEnd choose the same error view again.
  SetState(m_bBig || m_nAnimation == 1 ? kBigNetworkError : kSmallNetworkError);
}

void COutputWebShow::WebCrash() {
  // Released before SetState, which then skips its page steps. A crash in the small view hides the
  // frame instead of showing a crash view.
  m_pPage.reset();
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::WebCrash=[%s]", m_strUrl.GetString());
  m_bCrash = true;
  if (m_bBig || m_nAnimation == 1)
    SetState(kBigCrash);
  else
    SetShown(false);
}

int COutputWebShow::OnHBHostEvent(long eventId, void* data) {
  const HBHostXmlCmd* record = CPageCommand::FromHostEvent(m_pHost != nullptr, kSource, eventId, data);
  return record ? DealWebFakeAsyncJsonInfo(record->nIdentifier, record->strXmlCmd) : 0;
}

int COutputWebShow::DealWebFakeAsyncJsonInfo(int identifier, const CStringW& command) {
  if (!CPageCommand::IdentifierValid(L"COutputWebShow", identifier, command))
    return 0;
  // Host events can carry commands of other pages, so one with a different identifier is dropped;
  // otherwise this page would get an answer it did not ask for.
  if (m_pPage && identifier != m_pPage->GetIdentifier()) {
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebFakeAsyncJsonInfo(), id1 = %d, id2 = %d", identifier,
                      m_pPage->GetIdentifier());
    return 0;
  }
  CStringW answer, callback;
  if (!DealWebJsonInfo(command, answer, callback))
    return 0;
  if (callback.IsEmpty())
    melodex::WriteLog(melodex::kLogError, L"Web Doesnot give callback!");
  else if (m_pPage)
    m_pPage->CallBack(callback, CPageCommand::WithoutCrLf(answer));
  return 1;
}

// Zero means unparsable or unknown, and the caller then sends no callback. Other values, E_FAIL
// included, count as handled, so the page gets its callback even with an empty answer.
int COutputWebShow::DealWebJsonInfo(const CStringW& command, CStringW& answer, CStringW& callback) {
  if (command.IsEmpty())
    return 1;
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebJsonInfo(), strWebJson = [%s]", command.GetString());
  CPageCommand cmd;
  if (!cmd.Parse(command))
    return 0;
  callback = cmd.callback;
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebJsonInfo(),strSubCMD=[%s]", cmd.name.GetString());
  HWND owner = m_hOwner ? m_hOwner : m_owner->OwnerWnd();
  if (cmd.name == L"WantSong") {
    // Recording is refused while a live room is open. Returning 1 still lets the page's callback
    // run.
    int live = m_owner->LiveRoomWindow();
    if (live == 1) {
      melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::WantSong 正在直播");
      m_owner->ShowMessage(L"您正在直播，请关闭直播窗口后录歌", L"提示");
      return 1;
    }
    if (live == 2) {
      melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::WantSong 正在观看直播");
      m_owner->ShowMessage(L"您正在观看直播，请关闭观看直播后录歌", L"提示");
      return 1;
    }
    auto* song = new SongResourceData;
    song->Mid = cmd.Text("mid");
    song->Duration = cmd.Text("duration");
    song->Name = cmd.Text("songname");
    song->Size = cmd.Text("size");
    song->SingerName = cmd.Text("singername");
    song->SingerID = cmd.Text("singerid");
    song->SongMask = uint32_t(ZL::t2i(cmd.Text("lSongMask")));
    song->HasCP = ZL::t2i(cmd.Text("iHasCp"));
    // The song is handed to the owner before the post, because after a successful post the
    // receiver owns the record and may already have freed it.
    m_owner->SetCurrentSong(*song);
    // The owner takes the record over.
    if (!::PostMessageW(owner, kSingThisSong, WPARAM(song), 0))
      delete song;
  } else if (cmd.name == L"TryAgain") {
    CStringW mid = cmd.Text("mid");
    if (mid.IsEmpty()) {
      hbwrapper::LogAssert(kSource, __LINE__, L"!(pResourceData->m_strMid.IsEmpty())");
      return E_FAIL;
    }
    SongResourceData* known = CantixDataMgr::GetInstance()->GetResourceDataByIndex(mid);
    if (!known) {
      hbwrapper::LogAssert(kSource, __LINE__, L"pResourceData2");
      return E_FAIL;
    }
    // A copy is posted because the receiver takes the record over, while the original stays with
    // the data manager.
    auto* song = new SongResourceData(*known);
    m_owner->SetCurrentSong(*song);
    if (!::PostMessageW(owner, kSingThisSong, WPARAM(song), 0))
      delete song;
  } else if (cmd.name == L"NeedMax") {
    DoShowOutputAnimation();
  } else if (cmd.name == L"NeedPublish") {
    ::PostMessageW(owner, kPublish, 0, 0);
  } else if (cmd.name == L"GetScore") {
    // Sent as the bare comma-separated list, without the wrapping that CPageCommand::Answer gives
    // the other replies.
    answer = m_strScores;
  } else if (cmd.name == L"GetUserInfo") {
    UserLoginInfo info;
    auto* mgr =
        static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
    // Without a status manager the reply is still sent, built from a default UserLoginInfo.
    if (mgr)
      mgr->get_UserLoginInfo(&info);
    CString nick = info.strFullNick;
    ConvertHtmlEntities(nick, TRUE);
    CStringW data;
    data.Format(
        L"\"shareUid\":\"%s\", \"nickName\":\"%s\", \"headPortrait\":\"%s\",\"nLevel\":\"%d\",\"nAnchorValue\":\"%d\"",
        info.strLoginUid.GetString(), nick.GetString(), info.strHead.GetString(), info.nLevel,
        ZL::t2i(info.strAuthValue));
    answer = CPageCommand::Answer(data);
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnWebCallGetUserInfo(),strCBResult=[%s]",
                      answer.GetString());
  } else if (cmd.name == L"GetLocalSongInfo") {
    CStringW data;
    data.Format(L"\"songMid\":\"%s\", \"songName\":\"%s\", \"songRank\":\"%d\"", m_strMid.GetString(),
                m_strSongName.GetString(), m_nScoreRank);
    answer = CPageCommand::Answer(data);
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnWebCallGetSongInfo(),strCBResult=[%s]",
                      answer.GetString());
  } else if (cmd.name == L"Locate") {
    int tab = cmd.Int("tab"), update = cmd.Int("update");
    CStringW url, param;
    // Only JSON strings are taken; a missing or differently typed value leaves the text empty
    // instead of making the conversion fail.
    if (cmd.data.isObject() && cmd.data["url"].isString())
      url = ZL::a2t(cmd.data["url"].asString());
    if (cmd.data.isObject() && cmd.data["param"].isString())
      param = ZL::a2t(cmd.data["param"].asString());
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebXmlInfo ParseJson(), [iTabID][%d], [strUrl][%s]", tab,
                      url.GetString());
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebXmlInfo ParseJson(), [iTabID][%d], [strParam][%s]",
                      tab, param.GetString());
    // The big view starts shrinking first, as it would otherwise cover the tab being located.
    if (m_bBig)
      DoHideOutputAnimation();
    m_owner->LocateTab(tab, update, url, param);
  } else if (cmd.name == L"updatezcoin") {
    ::PostMessageW(owner, kRefreshFinance, 0, 0);
  } else if (cmd.name == L"close") {
    SetShown(false);
    // The tab's page was hidden when the big view finished growing, so closing has to bring it
    // back.
    m_owner->ShowCurrentPage(true);
    melodex::WriteLog(melodex::kLogInfo,
                      L"COutputWebShow::DealWebXmlInfo ParseJson(),SubCMD=[%s],subcode=[%s],message=[%s]",
                      cmd.name.GetString(), cmd.Text("subcode").GetString(), cmd.Text("message").GetString());
  } else if (cmd.name == L"loginExpired") {
    ::PostMessageW(m_owner->LoginWnd(), kReLogin, 0, 0);
  } else {
    return 0;
  }
  return 1;
}
