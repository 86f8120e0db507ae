#include "OutputWebShow.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/ServiceNames.h>
#include <CantixCommon/StrConv.h>
#include <CantixCommon/UrlEncoding.h>
#include <CantixDataMgr/CantixDataMgr.h>
#include <CantixDataMgr/CantixDataRecords.h>
#include <CantixHBWrapper/HBAssert.h>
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

CStringW DefaultPage(const wchar_t* query) {
  CStringW url = vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
  url += L"/pcclient/ugcdetail.html?";
  url += query;
  return url;
}

}  // namespace

COutputWebShow::COutputWebShow(IOutputWebShowOwner* owner) : m_owner(owner) {}

COutputWebShow::~COutputWebShow() = default;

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

void COutputWebShow::EnsureFrame() {
  if (m_pFrame)
    return;
  if (m_frameFactory)
    m_pFrame = m_frameFactory(*this);
  else
    m_pFrame = std::make_unique<CBrowserPageFrame>(this, m_owner->WebFrameParent(), L"FrmWebWnd");
}

void COutputWebShow::Open(const CStringW& url, const wchar_t* log) {
  EnsureFrame();
  m_bNetworkError = false;
  m_strUrl = url;
  if (m_pFrame)
    m_pFrame->OpenUrl(url);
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

void COutputWebShow::SetLocalScore(const OutputData* work) {
  if (!work)
    return;
  m_strScores.Empty();
  for (size_t i = 0; i < work->AllScores.size(); ++i)
    m_strScores.AppendFormat(i + 1 < work->AllScores.size() ? L"%d," : L"%d", work->AllScores[i]);
  m_strSongName = work->Name;
  m_strMid = work->Mid;
  m_nScoreRank = int(work->ScoreRank);
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::SetLocalScore(),Scores=[%s]", m_strScores.GetString());
}

void COutputWebShow::SetState(ViewState state) {
  m_state = state;
  m_bBig = state == kBigPage || state == kBigNetworkError || state == kBigCrash;
  if (m_pFrame && (state == kSmallPage || state == kBigPage)) {
    m_pFrame->Show(false);
    m_pFrame->Show(true);
  } else if (m_pFrame && (state == kSmallNetworkError || state == kBigNetworkError)) {
    m_pFrame->Show(false);
  }
  if (!m_bBig)
    m_bShown = true;
}

void COutputWebShow::DoShowOutputAnimation() {
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DoShowOutputAnimation()");
  m_bShown = true;
  m_nAnimation = 1;
}

void COutputWebShow::DoHideOutputAnimation() {
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DoHideOutputAnimation()");
  m_nAnimation = 2;
  m_owner->ShowCurrentPage(true);
}

void COutputWebShow::SmallStateAfterShrink() {
  // A crash outranks a network error: the page is gone either way.
  if (m_bCrash) {
    SetState(kSmallCrash);
  } else if (m_bNetworkError) {
    SetState(kSmallNetworkError);
  } else {
    CallWebMin();
    SetState(kSmallPage);
  }
}

void COutputWebShow::OnAnimationEnd() {
  if (m_nAnimation == 1) {
    m_owner->ShowCurrentPage(false);
    SetState(m_bNetworkError ? kBigNetworkError : kBigPage);
  } else if (m_nAnimation == 2) {
    SmallStateAfterShrink();
  }
  m_nAnimation = 0;
}

void COutputWebShow::ShowSmallWndWithoutAni() {
  m_bShown = true;
  m_owner->ShowCurrentPage(true);
  SmallStateAfterShrink();
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::ShowSmallWndWithoutAni()");
}

void COutputWebShow::CallWebStop() {
  if (!m_pFrame)
    return;
  m_pFrame->ExecJScript(L"onMediaStop", L"");
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::CallWebStop(),onMediaStop");
}

void COutputWebShow::CallWebMin() {
  if (!m_pFrame)
    return;
  m_pFrame->ExecJScript(L"onPlayWindowMinimum", L"");
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::CallWebMin(),onPlayWindowMinimum");
}

void COutputWebShow::FixIsMax() {
  if (m_bBig)
    m_strUrl.Replace(L"ismax=0", L"ismax=1");
  else
    m_strUrl.Replace(L"ismax=1", L"ismax=0");
}

void COutputWebShow::RefreshUrl() {
  m_bNetworkError = false;
  FixIsMax();
  if (m_pFrame)
    m_pFrame->OpenUrl(m_strUrl);
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::RefreshUrl=[%s]", m_strUrl.GetString());
}

void COutputWebShow::OnRecoverClick() {
  FixIsMax();
  EnsureFrame();
  m_bNetworkError = false;
  m_bCrash = false;
  if (m_pFrame)
    m_pFrame->OpenUrl(m_strUrl);
  m_owner->SetDefaultCookie(m_strUrl, true);
  SetState(m_bBig ? kBigPage : kSmallPage);
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnRecoverClick=[%s]", m_strUrl.GetString());
}

void COutputWebShow::OnButton(const CStringW& name) {
  if (name == L"BtnShowSmall") {
    if (m_bCrash) {
      m_pFrame.reset();
      m_bShown = false;
    } else {
      melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnBtnShowSmall()");
      DoHideOutputAnimation();
    }
  } else if (name == L"BtnShowClose") {
    if (m_bCrash)
      m_pFrame.reset();
    else
      CallWebStop();
    m_bShown = false;
  } else if (name == L"BtnRefresh") {
    RefreshUrl();
  } else if (name == L"BtnTryRecover") {
    OnRecoverClick();
  }
}

void COutputWebShow::OnDocumentComplete(bool hasData, bool isErrorUrl) {
  if (!hasData)
    return;
  if (isErrorUrl) {
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::OnDocumentComplete failed");
    if (m_pFrame)
      m_pFrame->Show(false);
    m_state = m_bBig ? kBigNetworkError : kSmallNetworkError;
  } else if (!m_bNetworkError) {
    if (m_pFrame)
      m_pFrame->Show(true);
    m_state = m_bBig ? kBigPage : kSmallPage;
  }
}

void COutputWebShow::OnDocumentComplete(INVData* data) {
  OnDocumentComplete(data != nullptr, CBrowserPageFrame::IsErrorUrl(data));
}

void COutputWebShow::Navigate() {
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::Navigate %s failed", m_strUrl.GetString());
  m_bNetworkError = true;
  SetState(m_bBig || m_nAnimation == 1 ? kBigNetworkError : kSmallNetworkError);
}

void COutputWebShow::WebCrash() {
  m_pFrame.reset();
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::WebCrash=[%s]", m_strUrl.GetString());
  m_bCrash = true;
  if (m_bBig || m_nAnimation == 1)
    SetState(kBigCrash);
  else
    m_bShown = false;
}

int COutputWebShow::OnHBHostEvent(long eventId, void* data) {
  const HBHostXmlCmd* record = CPageCommand::FromHostEvent(m_pHost != nullptr, kSource, eventId, data);
  return record ? DealWebFakeAsyncJsonInfo(record->nIdentifier, record->strXmlCmd) : 0;
}

int COutputWebShow::DealWebFakeAsyncJsonInfo(int identifier, const CStringW& command) {
  if (!CPageCommand::IdentifierValid(L"COutputWebShow", identifier, command))
    return 0;
  if (m_pFrame && identifier != m_pFrame->GetIdentifier()) {
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebFakeAsyncJsonInfo(), id1 = %d, id2 = %d", identifier,
                      m_pFrame->GetIdentifier());
    return 0;
  }
  CStringW answer, callback;
  if (!DealWebJsonInfo(command, answer, callback))
    return 0;
  if (callback.IsEmpty())
    melodex::WriteLog(melodex::kLogError, L"Web Doesnot give callback!");
  else if (m_pFrame)
    m_pFrame->CallBack(callback, CPageCommand::WithoutCrLf(answer));
  return 1;
}

int COutputWebShow::DealWebJsonInfo(const CStringW& command, CStringW& answer, CStringW& callback) {
  if (command.IsEmpty())
    return 1;
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebJsonInfo(), strWebJson = [%s]", command.GetString());
  CPageCommand cmd;
  if (!cmd.Parse(command))
    return 0;
  callback = cmd.callback;
  melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebJsonInfo(),strSubCMD=[%s]", cmd.name.GetString());
  HWND owner = m_owner->OwnerWnd();
  if (cmd.name == L"WantSong") {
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
    auto* song = new SongResourceData(*known);
    m_owner->SetCurrentSong(*song);
    if (!::PostMessageW(owner, kSingThisSong, WPARAM(song), 0))
      delete song;
  } else if (cmd.name == L"NeedMax") {
    DoShowOutputAnimation();
  } else if (cmd.name == L"NeedPublish") {
    ::PostMessageW(owner, kPublish, 0, 0);
  } else if (cmd.name == L"GetScore") {
    answer = m_strScores;
  } else if (cmd.name == L"GetUserInfo") {
    UserLoginInfo info;
    auto* mgr =
        static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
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
    if (cmd.data.isObject() && cmd.data["url"].isString())
      url = ZL::a2t(cmd.data["url"].asString());
    if (cmd.data.isObject() && cmd.data["param"].isString())
      param = ZL::a2t(cmd.data["param"].asString());
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebXmlInfo ParseJson(), [iTabID][%d], [strUrl][%s]", tab,
                      url.GetString());
    melodex::WriteLog(melodex::kLogInfo, L"COutputWebShow::DealWebXmlInfo ParseJson(), [iTabID][%d], [strParam][%s]",
                      tab, param.GetString());
    if (m_bBig)
      DoHideOutputAnimation();
    m_owner->LocateTab(tab, update, url, param);
  } else if (cmd.name == L"updatezcoin") {
    ::PostMessageW(owner, kRefreshFinance, 0, 0);
  } else if (cmd.name == L"close") {
    m_bShown = false;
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
