/*
 * Decides what a play or pause request means by comparing its ids with the remembered song, then
 * drives the mix in CXAVSDKWrapper or starts a download. A new song stops the running mix before
 * it is remembered and fetched. Init() must have registered a window for it to hear of the
 * downloads.
 */
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/Log.h>
#include <LiveShow/CLiveShowPlaySongMgr.h>
#include <LiveShow/CXAVSDKWrapper.h>
#include <protocol/ProtocolCommon.h>

namespace {
const wchar_t kSource[] = L"LiveShow\\LiveShowPlaySongMgr";
}  // namespace

CLiveShowPlaySongMgr* CLiveShowPlaySongMgr::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CLiveShowPlaySongMgr> instance = [] {
    CZLPSharePtr<CLiveShowPlaySongMgr> made;
    made = new CLiveShowPlaySongMgr;
    return made;
  }();
  return instance.Get();
}

CLiveShowPlaySongMgr::CLiveShowPlaySongMgr() = default;

CLiveShowPlaySongMgr::~CLiveShowPlaySongMgr() = default;

void CLiveShowPlaySongMgr::Init(HWND hWnd) {
  if (!hWnd) {
    LogProtocolAssert(kSource, 40, L"hWnd");
    return;
  }
  m_songDownloads.RegNotifyWnd(hWnd);
  m_outputDownloads.RegNotifyWnd(hWnd);
}

bool CLiveShowPlaySongMgr::Normalise(const wchar_t* call, CStringW& mid, CStringW& shareId, CStringW& ugcId) {
  melodex::WriteLog(melodex::kLogInfo, L"CLiveShowPlaySongMgr::%s(), strMid = %s, strShareID = %s, strUgcID = %s", call,
                    mid.GetString(), shareId.GetString(), ugcId.GetString());
  // The literal text "undefined", which is how JavaScript prints a missing value, counts as an
  // empty id.
  for (CStringW* id : {&mid, &shareId, &ugcId})
    if (*id == L"undefined")
      id->Empty();
  if (mid.IsEmpty() && shareId.IsEmpty()) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowPlaySongMgr::%s(), ID all empty", call);
    return false;
  }
  return true;
}

// With a share id remembered, both ids must match. Without one, a request that brings a share id
// is another song: mid A remembered alone does not match A with share S.
bool CLiveShowPlaySongMgr::IsSameSong(const CStringW& mid, const CStringW& shareId) const {
  if (strMid.IsEmpty())
    return false;
  if (!strShareID.IsEmpty())
    return mid == strMid && shareId == strShareID;
  return shareId.IsEmpty() && mid == strMid;
}

void CLiveShowPlaySongMgr::StartDownload(const CStringW& mid, const CStringW& shareId, const CStringW& ugcId) {
  if (shareId.IsEmpty())
    m_songDownloads.StartDownloadCantix(mid);
  else
    m_outputDownloads.StartDownloadOutput(mid, shareId, ugcId);
}

void CLiveShowPlaySongMgr::TakeOver(const CStringW& mid, const CStringW& shareId, const CStringW& ugcId) {
  strMid = mid;
  strShareID = shareId;
  strUgcID = ugcId;
}

// Returns -1 without a usable id, 0 when the mix plays on, 1 for a new song, 2 when it already
// plays, and 3 when an ended song is fetched again.
int CLiveShowPlaySongMgr::Play(CStringW mid, CStringW shareId, CStringW ugcId) {
  if (!Normalise(L"Play", mid, shareId, ugcId))
    return -1;
  if (IsSameSong(mid, shareId)) {
    if (state == kStatePlaying)
      return 2;
    if (state == kStateEnded) {
      StartDownload(mid, shareId, ugcId);
      return 3;
    }
    CXAVSDKWrapper::GetInstance()->StartPlayAccompany();
    return 0;
  }
  CXAVSDKWrapper::GetInstance()->StopMixAccompany();
  TakeOver(mid, shareId, ugcId);
  StartDownload(mid, shareId, ugcId);
  return 1;
}

// Returns 1 for the remembered song and 0 for another one, which is then taken over; the mix is
// paused in both cases.
int CLiveShowPlaySongMgr::Pause(CStringW mid, CStringW shareId, CStringW ugcId) {
  if (!Normalise(L"Pause", mid, shareId, ugcId))
    return -1;
  int result = 1;
  if (!IsSameSong(mid, shareId)) {
    melodex::WriteLog(melodex::kLogError, L"CLiveShowPlaySongMgr::Pause(), not allowed here");
    TakeOver(mid, shareId, ugcId);
    result = 0;
  }
  CXAVSDKWrapper::GetInstance()->PausePlayAccompany();
  return result;
}
