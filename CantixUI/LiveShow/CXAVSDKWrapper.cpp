/*
 * Joins the AV library, the messaging library and the accompaniment mix of a live room.
 * SetEnvironment() supplies the ids that LoginIM() and CreateContext() use; StartContext() then
 * leads to OnComplete(), which fetches the audio and video controls that most later calls need.
 * Login, stream and context results go to windows as posted messages, while room, device and frame
 * events go to delegates as direct calls. For the mix, StartMixAccompany() prepares one decoder
 * for playing and one for sending, and OnAudioData() reads from them while playback is on.
 * m_csLists guards windows and delegates, m_csMix the decoders and play state, and m_csProcess the
 * effect processors.
 */
#include <CantixAVCapture/CantixAVCapture.h>
#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CZLPAutoLock.h>
#include <CantixCommon/CZLPSharePtr.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <LiveShow/CXAVSDKWrapper.h>
#include <protocol/ProtocolCommon.h>

#include <algorithm>
#include <cstdlib>

#include <win/clock.h>
#include <win/file.h>
#include <win/module.h>
#include <win/thread.h>
#include <win/window.h>

#include "report/CReportLiveShow.h"

namespace av = norvane::av;

namespace {

using Hold = CZLPAutoLock<CZLPCritSec>;
const wchar_t kSource[] = L"LiveShow\\XAVSDKWrapper";
const char kRemoteVideo[] = "\\video\\remote_video";
// The audio data kinds the room registers while it is entered, in that order.
const av::AudioDataSourceType kRoomKinds[] = {av::AUDIO_DATA_SOURCE_VOICEDISPOSE, av::AUDIO_DATA_SOURCE_PLAY,
                                              av::AUDIO_DATA_SOURCE_MIXTOPLAY, av::AUDIO_DATA_SOURCE_SEND,
                                              av::AUDIO_DATA_SOURCE_MIC};

std::string Narrow(const std::wstring& text) {
  return ZL::t2a(CString(text.c_str()));
}

std::wstring Wide(const std::string& text) {
  return ZL::a2t(text).GetString();
}

// The record belongs to whoever receives the message; DropError() frees it if it is never taken.
XAVSDKErrorInfo* NewError(int code, const std::string& text) {
  auto* error = new XAVSDKErrorInfo;
  error->nCode = code;
  error->strText = ZL::a2t(text);
  return error;
}

void DropError(WPARAM, LPARAM lParam) {
  delete reinterpret_cast<XAVSDKErrorInfo*>(lParam);
}

// Post() calls its drop function whenever a message is not taken, so messages without a record
// need one that does nothing.
void DropNothing(WPARAM, LPARAM) {}

}  // namespace

CXAVSDKWrapper* CXAVSDKWrapper::GetInstance() {
  // Released at process exit.
  static CZLPSharePtr<CXAVSDKWrapper> instance = [] {
    CZLPSharePtr<CXAVSDKWrapper> made;
    made = new CXAVSDKWrapper;
    return made;
  }();
  return instance.Get();
}

CXAVSDKWrapper::CXAVSDKWrapper() {
  m_hModule = LoadLibraryW(L"xavsdk.dll");
  if (m_hModule) {
    // These entry points lie inside the module, so it must stay loaded for as long as they, or a
    // context made through them, are in use.
    m_pfnGetVersion = reinterpret_cast<const char* (*)()>(GetProcAddress(m_hModule, "AVAPI_GetVersion"));
    m_pfnCreateContext = reinterpret_cast<av::AVContext* (*)()>(GetProcAddress(m_hModule, "AVAPI_CreateContext"));
    m_pfnEnableCrashReport =
        reinterpret_cast<void (*)(int, int)>(GetProcAddress(m_hModule, "AVAPI_EnableCrashReport"));
  } else {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::CXAVSDKWrapper(), xavsdk.dll not loaded");
  }
  talkcore::TLKManager::get().set_path(Narrow(CCachePathMgr::Instance().GetCachePath() + L"Log/Vocora/"));
}

CXAVSDKWrapper::~CXAVSDKWrapper() {
  // The mix and the effect processors go first, before the context is taken down.
  StopMixAccompany();
  DestroyAudioProcessors();
  if (m_pContext) {
    // Without controls the context never started properly or has already been stopped, so it can
    // be destroyed without another stop.
    if (!HasControls())
      melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::StopContext(), m_pContext == null");
    // The library stays loaded while a context lives: a context whose stop failed keeps it.
    if (!HasControls() || StopContext() == 0)
      DestroyContext();
  }
  if (m_hModule && !m_pContext)
    FreeLibrary(m_hModule);
  m_pfnGetVersion = nullptr;
  m_pfnCreateContext = nullptr;
  m_pfnEnableCrashReport = nullptr;
}

// ---- lists ----------------------------------------------------------------------------------------------------

void CXAVSDKWrapper::RegistSDKInitNotifyWnd(HWND hWnd) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::RegistSDKInitNotifyWnd(), hwndNotify = %d",
                    int(intptr_t(hWnd)));
  {
    Hold hold(&m_csLists);
    if (std::find(m_vecNotifyWnds.begin(), m_vecNotifyWnds.end(), hWnd) == m_vecNotifyWnds.end())
      m_vecNotifyWnds.push_back(hWnd);
  }
  // Unlike the list, which holds several windows, each callback has a single target, so the window
  // registered last receives their replies.
  for (PostingCallBack* callback : std::initializer_list<PostingCallBack*>{
           &m_loginCallBack, &m_logoutCallBack, &m_pushStartCallBack, &m_pushStopCallBack, &m_recordStartCallBack,
           &m_recordStopCallBack})
    callback->hWnd.store(hWnd);
}

void CXAVSDKWrapper::UnRegistSDKInitNotifyWnd(HWND hWnd) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::UnRegistSDKInitNotifyWnd(), hwndNotify = %d",
                    int(intptr_t(hWnd)));
  {
    Hold hold(&m_csLists);
    m_vecNotifyWnds.erase(std::remove(m_vecNotifyWnds.begin(), m_vecNotifyWnds.end(), hWnd), m_vecNotifyWnds.end());
  }
  for (PostingCallBack* callback : std::initializer_list<PostingCallBack*>{
           &m_loginCallBack, &m_logoutCallBack, &m_pushStartCallBack, &m_pushStopCallBack, &m_recordStartCallBack,
           &m_recordStopCallBack})
    callback->hWnd.store(nullptr);
}

void CXAVSDKWrapper::AddDelegate(IXAVSDKWrapperDelegate* delegate) {
  Hold hold(&m_csLists);
  if (delegate && std::find(m_vecDelegates.begin(), m_vecDelegates.end(), delegate) == m_vecDelegates.end())
    m_vecDelegates.push_back(delegate);
}

void CXAVSDKWrapper::RemoveDelegate(IXAVSDKWrapperDelegate* delegate) {
  Hold hold(&m_csLists);
  m_vecDelegates.erase(std::remove(m_vecDelegates.begin(), m_vecDelegates.end(), delegate), m_vecDelegates.end());
}

// Returns a copy, so callers walk it without holding m_csLists and a delegate may add or remove
// itself during its own call. A delegate removed while another thread is walking can still get
// that call, so it has to outlive it.
std::vector<IXAVSDKWrapperDelegate*> CXAVSDKWrapper::Delegates() {
  Hold hold(&m_csLists);
  return m_vecDelegates;
}

std::vector<HWND> CXAVSDKWrapper::NotifyWnds() {
  Hold hold(&m_csLists);
  return m_vecNotifyWnds;
}

void CXAVSDKWrapper::PostToNotifyWnds(UINT msg, WPARAM wParam) {
  for (HWND hWnd : NotifyWnds())
    PostMessageW(hWnd, msg, wParam, 0);
}

void CXAVSDKWrapper::PostingCallBack::Post(UINT msg, WPARAM wParam, void* record, void (*drop)(WPARAM, LPARAM)) const {
  // The target is loaded once, so the test and the post use the same window even if another thread
  // changes it in between.
  const HWND target = hWnd.load();
  // A record that no window takes is freed by its sender.
  if (!target || !win::PostMessageOwning(target, msg, wParam, reinterpret_cast<LPARAM>(record), drop))
    drop(wParam, reinterpret_cast<LPARAM>(record));
}

// An error goes out with wParam 1 and the plain code in lParam, while a success has wParam 0 and a
// record or 0 there. A receiver has to test wParam before it treats lParam as a pointer.
void CXAVSDKWrapper::PostingCallBack::PostCode(UINT msg, int code) const {
  if (const HWND target = hWnd.load())
    PostMessageW(target, msg, 1, code);
}

// ---- instant messaging ----------------------------------------------------------------------------------------

void CXAVSDKWrapper::SetEnvironment(int environment) {
  m_strAccountType = "161";
  if (environment == 0) {
    m_nAppId = 1400000480;
  } else if (environment == 1) {
    m_nAppId = 1400000482;
  }
  m_strAppId = std::to_string(m_nAppId);
  m_nEnvironment = environment;
}

void CXAVSDKWrapper::InitIM() {
  if (m_bIMInited)
    return;
  talkcore::TLKManager& im = talkcore::TLKManager::get();
  im.set_env(0);
  im.set_mode(1);
  im.Init();
  im.TLKSetKickOfflineCallBack(&CXAVSDKWrapper::OnKickOffline, this);
  m_bIMInited = TRUE;
}

std::wstring CXAVSDKWrapper::GetLoginUser() {
  return Wide(talkcore::TLKManager::get().GetLoginUser());
}

void CXAVSDKWrapper::PostLoginTimeout() {
  melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::LoginIM(), the logout did not end in time");
  for (HWND hWnd : NotifyWnds()) {
    // Each window needs a record of its own, because each receiver frees what it gets; a shared
    // one would be freed twice.
    XAVSDKErrorInfo* error = NewError(talkcore::TLK_ERR_BUSY, "logout under way");
    if (!win::PostMessageOwning(hWnd, WM_ON_LOGIN, 1, reinterpret_cast<LPARAM>(error), &DropError))
      delete error;
  }
}

// Logs the user in, after logging out a different one if needed. If the same user is already
// logged in, the windows are told of success at once and nothing is sent. For a different user the
// call blocks until the logout is answered or the login name is empty; at the deadline the windows
// get an error and no login is tried.
void CXAVSDKWrapper::LoginIM(const std::wstring& identifier, const std::wstring& userSig) {
  talkcore::TLKUser user;
  user.account_type = m_strAccountType;
  user.app_id_at_3rd = m_strAppId;
  user.identifier = Narrow(identifier);
  user.set_stiny_id("0");
  talkcore::TLKManager& im = talkcore::TLKManager::get();
  const std::string current = im.GetLoginUser();
  if (!current.empty() && current == user.identifier) {
    PostToNotifyWnds(WM_ON_LOGIN, 0);
    return;
  }
  if (!current.empty()) {
    // Cleared before Logout() is called, since the callback can answer before the wait begins;
    // clearing it afterwards could wipe out that answer.
    m_logoutCallBack.done.store(false);
    im.Logout(&m_logoutCallBack);
    // Bounded, and this thread keeps serving its windows meanwhile.
    const uint64_t deadline = win::NowMs() + m_dwLogoutWaitMs;
    // A logout that fails also sets done, so the login is then tried all the same.
    while (!m_logoutCallBack.done.load() && !im.GetLoginUser().empty()) {
      if (win::NowMs() >= deadline) {
        PostLoginTimeout();
        return;
      }
      // Waits for input or at most 10 ms, then empties the queue. Handlers of this thread's
      // windows therefore run inside LoginIM(), and callers must expect their state to change
      // during the call.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  im.Login(m_nAppId, user, Narrow(userSig), &m_loginCallBack);
}

// The messaging library calls this with the object registered in InitIM(). The logout is given up
// to 500 waits of 10 ms, about five seconds, and the windows are told even if the user is still
// logged in after that.
void CXAVSDKWrapper::OnKickOffline(void* context) {
  auto* self = static_cast<CXAVSDKWrapper*>(context);
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnKickOffline()");
  talkcore::TLKManager& im = talkcore::TLKManager::get();
  if (!im.GetLoginUser().empty())
    im.Logout(&self->m_logoutCallBack);
  for (int i = 0; i < 500 && !im.GetLoginUser().empty(); ++i)
    Sleep(10);
  self->PostToNotifyWnds(WM_ON_KICK_OFFLINE, 0);
}

void CXAVSDKWrapper::LoginCallBack::OnSuccess() {
  melodex::WriteLog(melodex::kLogInfo, L"LoginCallBack::OnSuccess()");
  Post(WM_ON_LOGIN, 0, nullptr, &DropNothing);
  CReportLiveShow::GetInstance()->ReportLiveLoginResult(0);
}

void CXAVSDKWrapper::LoginCallBack::OnError(int code, const std::string& text) {
  melodex::WriteLog(melodex::kLogError, L"LoginCallBack::OnError, retCode=%d", code);
  Post(WM_ON_LOGIN, 1, NewError(code, text), &DropError);
  CReportLiveShow::GetInstance()->ReportLiveLoginResult(code);
}

void CXAVSDKWrapper::LogoutCallBack::OnSuccess() {
  melodex::WriteLog(melodex::kLogInfo, L"LogoutCallBack::OnSuccess()");
  done.store(true);
  Post(WM_ON_LOGOUT, 0, nullptr, &DropNothing);
}

void CXAVSDKWrapper::LogoutCallBack::OnError(int code, const std::string& text) {
  melodex::WriteLog(melodex::kLogError, L"LogoutCallBack::OnError, retCode=%d", code);
  done.store(true);
  Post(WM_ON_LOGOUT, 1, NewError(code, text), &DropError);
}

void CXAVSDKWrapper::PushVideoStartCallBack::OnSuccess(const talkcore::TLKStreamRsp& value) {
  // The response is copied to the heap because the window handles the message after this call has
  // returned; the receiver then owns the copy.
  Post(WM_ON_PUSH_START, 0, new talkcore::TLKStreamRsp(value),
       [](WPARAM, LPARAM lParam) { delete reinterpret_cast<talkcore::TLKStreamRsp*>(lParam); });
}

void CXAVSDKWrapper::PushVideoStartCallBack::OnError(int code, const std::string&) {
  PostCode(WM_ON_PUSH_START, code);
}

void CXAVSDKWrapper::PushVideoStopCallBack::OnSuccess() {
  Post(WM_ON_PUSH_STOP, 0, nullptr, &DropNothing);
}

void CXAVSDKWrapper::PushVideoStopCallBack::OnError(int code, const std::string&) {
  PostCode(WM_ON_PUSH_STOP, code);
}

void CXAVSDKWrapper::RecordVideoStartCallBack::OnSuccess() {
  Post(WM_ON_RECORD_START, 0, nullptr, &DropNothing);
}

void CXAVSDKWrapper::RecordVideoStartCallBack::OnError(int code, const std::string&) {
  PostCode(WM_ON_RECORD_START, code);
}

void CXAVSDKWrapper::RecordVideoStopCallBack::OnSuccess(const std::vector<std::string>& value) {
  // Only the first entry is passed on. An empty list gives an empty string and not a null pointer,
  // so a receiver always finds a record when wParam is 0.
  Post(WM_ON_RECORD_STOP, 0, new std::string(value.empty() ? std::string() : value.front()),
       [](WPARAM, LPARAM lParam) { delete reinterpret_cast<std::string*>(lParam); });
}

void CXAVSDKWrapper::RecordVideoStopCallBack::OnError(int code, const std::string&) {
  PostCode(WM_ON_RECORD_STOP, code);
}

namespace {
// The ids are read as decimal text. wcstoul() stops at the first character that is no digit, so
// "12a" gives 12, text without a number gives 0, and on Windows a value beyond 32 bits becomes
// 4294967295.
talkcore::TLKRoomInfo RoomOf(const std::wstring& roomId, const std::wstring& relationId) {
  talkcore::TLKRoomInfo room;
  room.relation_id = uint32_t(std::wcstoul(relationId.c_str(), nullptr, 10));
  room.room_id = uint32_t(std::wcstoul(roomId.c_str(), nullptr, 10));
  return room;
}
}  // namespace

void CXAVSDKWrapper::RequestStreamerStart(const std::wstring& roomId, const std::wstring& relationId,
                                          const std::wstring&, const std::wstring&) {
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart(RoomOf(roomId, relationId), talkcore::TLKStreamParam(),
                                                                &m_pushStartCallBack);
}

void CXAVSDKWrapper::RequestStreamerStop(const std::wstring& roomId, const std::wstring& relationId,
                                         uint64_t channelId) {
  talkcore::TLKIntManager::get().RequestMultiVideoStreamerStop(RoomOf(roomId, relationId), talkcore::TLKStreamParam(),
                                                               {channelId}, &m_pushStopCallBack);
}

void CXAVSDKWrapper::RequestRecorderStart(const std::wstring& roomId, const std::wstring& relationId,
                                          const std::wstring& fileName, int flag) {
  talkcore::TLKRecordParam param;
  param.filename = Narrow(fileName);
  param.is_transcode = flag;
  talkcore::TLKIntManager::get().RequestMultiVideoRecorderStart(RoomOf(roomId, relationId), param,
                                                                &m_recordStartCallBack);
}

void CXAVSDKWrapper::RequestRecorderStop(const std::wstring& roomId, const std::wstring& relationId,
                                         const std::wstring& fileName, int flag) {
  talkcore::TLKRecordParam param;
  param.filename = Narrow(fileName);
  param.is_transcode = flag;
  talkcore::TLKIntManager::get().RequestMultiVideoRecorderStop(RoomOf(roomId, relationId), param,
                                                               &m_recordStopCallBack);
}

// ---- the context and the room ---------------------------------------------------------------------------------

int CXAVSDKWrapper::CreateContext(const std::wstring& identifier) {
  if (m_pContext)
    return 0;
  m_startParam.sdk_app_id = m_nAppId;
  m_startParam.account_type = m_strAccountType;
  m_startParam.app_id_at3rd = m_strAppId;
  m_startParam.identifier = Narrow(identifier);
  if (!m_pfnCreateContext) {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::CreateContext(), no AVAPI_CreateContext");
    return 1;
  }
  m_pContext = m_pfnCreateContext();
  if (!m_pContext) {
    LogProtocolAssert(kSource, 297, L"m_pContext");
    return 1;
  }
  return 0;
}

void CXAVSDKWrapper::StartContext() {
  if (!m_pContext) {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::StartContext(), m_pContext == null");
    return;
  }
  const int rc = m_pContext->Start(m_startParam, this);
  if (rc != 0)
    OnComplete(rc);  // the library answers nothing more for a start it refused at once
}

// Receives the result of a start, from the library or straight from StartContext(). The controls
// can be fetched only once the start has succeeded, so the listeners and the local preview format
// are set here. If HasControls() does not hold after that, the windows get code 1 in place of the
// success.
void CXAVSDKWrapper::OnComplete(int result) {
  int code = result;
  if (result == 0) {
    m_pAudioCtrl.store(m_pContext ? m_pContext->GetAudioCtrl() : nullptr);
    m_pVideoCtrl.store(m_pContext ? m_pContext->GetVideoCtrl() : nullptr);
    if (HasControls()) {
      av::AVVideoCtrl* video = m_pVideoCtrl.load();
      video->SetPreprocessListener(this);
      video->SetPreviewListener(this);
      video->SetEventListener(this);
      video->SetLocalPreviewFormat(av::ColorFormat(m_nLocalColorFormat));
      m_pContext->SetAVEventHandler(this);
      code = 0;
    } else {
      code = 1;
    }
  }
  PostToNotifyWnds(WM_ON_START_CONTEXT, WPARAM(code));
}

// Without controls there is nothing to stop, and that counts as success. The controls are dropped
// only when the library reports 0, so after a failed stop they stay usable and the stop can be
// tried again.
int CXAVSDKWrapper::StopContext() {
  if (!HasControls()) {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::StopContext(), m_pContext == null");
    return 0;
  }
  const int rc = m_pContext->Stop();
  if (rc == 0) {
    m_pAudioCtrl.store(nullptr);
    m_pVideoCtrl.store(nullptr);
  }
  return rc;
}

// This does not stop the context, so a started one needs StopContext() first. The control pointers
// came from the context and must not outlive it.
int CXAVSDKWrapper::DestroyContext() {
  if (m_pContext) {
    m_pContext->Destroy();
    m_pContext = nullptr;
    m_pAudioCtrl.store(nullptr);
    m_pVideoCtrl.store(nullptr);
  }
  return 0;
}

int CXAVSDKWrapper::CheckContext() {
  return m_pContext ? 0 : -1;
}

int CXAVSDKWrapper::LiveShowEnterAVRoom(const av::EnterRoomParam& param) {
  if (!m_pContext) {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::LiveShowEnterAVRoom(), m_pContext == NULL");
    return 1;
  }
  // A result of the entry itself arrives later in OnEnterRoomComplete(), since this object is
  // passed as the room's listener.
  return m_pContext->EnterRoom(this, param);
}

int CXAVSDKWrapper::ExitRoom() {
  if (!m_pContext)
    return 1;
  // The kinds that OnEnterRoomComplete() registered are taken off before the exit is requested, so
  // their frames no longer come to OnAudioData() while the room is being left.
  if (av::AVAudioCtrl* audio = m_pAudioCtrl.load())
    for (av::AudioDataSourceType kind : kRoomKinds)
      audio->UnregistAudioDataCallback(kind);
  return m_pContext->ExitRoom();
}

void CXAVSDKWrapper::SetRemoteVideo(av::AVDeviceMgr* video) {
  // The downcast rests on the type text: a device asked for as kRemoteVideo is the remote video
  // device.
  auto* remote = static_cast<av::AVRemoteVideoDevice*>(video->GetDeviceByType(kRemoteVideo));
  if (!remote)
    return;
  // The preview format and the frame callback are set before the device is selected, so the first
  // frame already has its format and a receiver.
  remote->SetPreviewParam(m_strRemoteVideoId, m_nRemoteWidth, m_nRemoteHeight, av::ColorFormat(m_nRemoteColorFormat));
  remote->SetFrameDataCallback(&CXAVSDKWrapper::OnRemoteFrame, this);
  video->SelectDevice(kRemoteVideo, true);
}

// The device and audio callbacks are attached only after a successful entry, and a manager or
// control that is missing is skipped. Delegates are told last and in either case, so on success
// they find the callbacks in place, and on failure they get the code.
void CXAVSDKWrapper::OnEnterRoomComplete(int result) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnEnterRoomComplete(), result = %d", result);
  if (result == 0 && m_pContext) {
    if (av::AVDeviceMgr* video = m_pContext->GetVideoDeviceMgr()) {
      video->SetDeviceOperationCallback(&CXAVSDKWrapper::OnVideoDeviceOperationCb, this);
      video->SetDeviceChangeCallback(&CXAVSDKWrapper::OnDeviceChangeCb, this);
      SetRemoteVideo(video);
    }
    if (av::AVDeviceMgr* audio = m_pContext->GetAudioDeviceMgr()) {
      audio->SetDeviceOperationCallback(&CXAVSDKWrapper::OnAudioDeviceOperationCb, this);
      audio->SetDeviceDetectNotify(&CXAVSDKWrapper::OnDeviceDetectCb, this);
    }
    if (av::AVAudioCtrl* audio = m_pAudioCtrl.load())
      for (av::AudioDataSourceType kind : kRoomKinds)
        audio->RegistAudioDataCallback(kind, &CXAVSDKWrapper::OnAudioData, this);
  }
  for (IXAVSDKWrapperDelegate* delegate : Delegates())
    delegate->OnEnterRoomComplete(result);
}

void CXAVSDKWrapper::OnExitRoomComplete() {
  for (IXAVSDKWrapperDelegate* delegate : Delegates())
    delegate->OnExitRoomComplete(0);
}

// Delegates learn of a lost room through the same call as of a requested exit. The value tells
// them apart: OnExitRoomComplete() passes 0 for the requested one, and here it is the reason.
void CXAVSDKWrapper::OnRoomDisconnect(int reason) {
  melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::OnRoomDisconnect(), result = %d", reason);
  for (IXAVSDKWrapperDelegate* delegate : Delegates())
    delegate->OnExitRoomComplete(reason);
}

void CXAVSDKWrapper::OnRoomEvent(int type, int, void*) {
  for (IXAVSDKWrapperDelegate* delegate : Delegates())
    delegate->OnExitRoomComplete(type);
}

// Camera and screen events lead to the same two calls, so a delegate cannot tell which of them
// changed. Event ids outside the cases are ignored.
void CXAVSDKWrapper::OnEndpointsUpdateInfo(int event_id, std::vector<std::string> identifiers) {
  for (IXAVSDKWrapperDelegate* delegate : Delegates()) {
    switch (event_id) {
      case av::EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO:
      case av::EVENT_ID_ENDPOINT_HAS_SCREEN_VIDEO:
        delegate->OnEndpointHasVideo(identifiers);
        break;
      case av::EVENT_ID_ENDPOINT_NO_CAMERA_VIDEO:
      case av::EVENT_ID_ENDPOINT_NO_SCREEN_VIDEO:
        delegate->OnEndpointNoVideo(identifiers);
        break;
      case av::EVENT_ID_ENDPOINT_HAS_AUDIO:
        delegate->OnEndpointHasAudio(identifiers);
        break;
      case av::EVENT_ID_ENDPOINT_NO_AUDIO:
        delegate->OnEndpointNoAudio(identifiers);
        break;
      default:
        break;
    }
  }
}

// The identifiers are only tested for being empty. The remote device is then set up again from the
// stored id, size and colour format.
void CXAVSDKWrapper::OnCameraVideoOfIdentifiers(std::vector<std::string> identifiers) {
  if (identifiers.empty() || !m_pContext)
    return;
  if (av::AVDeviceMgr* video = m_pContext->GetVideoDeviceMgr())
    SetRemoteVideo(video);
}

void CXAVSDKWrapper::OnSwitchRoomComplete(int result) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnSwitchRoomComplete(), result = %d", result);
}

void CXAVSDKWrapper::OnCameraPlug() {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnCameraPlug()");
}

void CXAVSDKWrapper::OnCameraOpen(const std::string& camera_id, unsigned ret) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnCameraOpen(), camera_id = %s, ret = %u",
                    Wide(camera_id).c_str(), ret);
}

void CXAVSDKWrapper::OnCameraClose(const std::string& camera_id, unsigned ret) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnCameraClose(), camera_id = %s, ret = %u",
                    Wide(camera_id).c_str(), ret);
}

void CXAVSDKWrapper::OnFrameReceive(const std::string& text, av::VideoFrame* frame) {
  if (!frame)
    return;
  // The prefix is written into the frame itself, so text "cam" becomes the identifier "localcam"
  // and can be told from a remote user's. Frames whose src_type is not 1 are renamed too but go no
  // further.
  frame->identifier = "local" + text;
  if (frame->desc.src_type == 1)
    for (IXAVSDKWrapperDelegate* delegate : Delegates())
      delegate->OnLocalPreviewVideo(frame);
}

void CXAVSDKWrapper::OnRemoteFrame(av::VideoFrame* frame, void* context) {
  auto* self = static_cast<CXAVSDKWrapper*>(context);
  if (frame && frame->desc.src_type == 1)
    for (IXAVSDKWrapperDelegate* delegate : self->Delegates())
      delegate->OnRemoteVideo(frame);
}

namespace {
// The type text of a device of the manager, looked up among the types it may be.
std::string TypeOfDevice(av::AVDeviceMgr* mgr, const std::string& id, std::initializer_list<const char*> types) {
  // The first type whose list holds the id wins. An id found in none of the lists, or a null
  // manager, gives an empty text, and the delegates receive that as the device type.
  for (const char* type : types) {
    std::vector<std::pair<std::string, std::string>> list;
    if (mgr)
      mgr->GetSelectedDeviceList(type, &list);
    for (const auto& entry : list)
      if (entry.first == id)
        return type;
  }
  return std::string();
}
}  // namespace

void CXAVSDKWrapper::OnAudioDeviceOperationCb(av::AVDeviceMgr* mgr, int operation, const std::string& id, int result,
                                              void* context) {
  const std::string type = TypeOfDevice(mgr, id, {"\\audio\\mic", "\\audio\\player", "\\audio\\accompany"});
  for (IXAVSDKWrapperDelegate* delegate : static_cast<CXAVSDKWrapper*>(context)->Delegates())
    delegate->OnAudioDeviceOperation(operation, type, result);
}

void CXAVSDKWrapper::OnVideoDeviceOperationCb(av::AVDeviceMgr* mgr, int operation, const std::string& id, int result,
                                              void* context) {
  const std::string type = TypeOfDevice(mgr, id, {"\\video\\camera", kRemoteVideo});
  for (IXAVSDKWrapperDelegate* delegate : static_cast<CXAVSDKWrapper*>(context)->Delegates())
    delegate->OnVideoDeviceOperation(operation, type, result);
}

void CXAVSDKWrapper::OnDeviceDetectCb(av::AVDeviceMgr*, int a, int b, void* context) {
  auto* self = static_cast<CXAVSDKWrapper*>(context);
  for (IXAVSDKWrapperDelegate* delegate : self->Delegates())
    delegate->OnAudioDeviceDetect(a, b, 0, self);
}

void CXAVSDKWrapper::OnDeviceChangeCb(av::AVDeviceMgr*, void* context) {
  auto* self = static_cast<CXAVSDKWrapper*>(context);
  for (IXAVSDKWrapperDelegate* delegate : self->Delegates())
    delegate->OnDeviceChangeNotify(0, self);
}

// ---- devices, views, quality ----------------------------------------------------------------------------------

int CXAVSDKWrapper::SelectTypedDevice(const wchar_t* type, const std::wstring& deviceId, bool input, bool select) {
  av::AVDeviceMgr* audio = m_pContext ? m_pContext->GetAudioDeviceMgr() : nullptr;
  if (!HasControls() || !audio)
    return 1;
  std::string id = Narrow(deviceId);
  // An empty id stands for the first device that the manager lists under the type, and an empty
  // list ends the call with AV_ERR_DEVICE_NOT_EXIST. The type serves only this lookup; a given id
  // goes to the manager as it is.
  if (id.empty()) {
    std::vector<std::pair<std::string, std::string>> selected;
    audio->GetSelectedDeviceList(Narrow(type), &selected);
    if (selected.empty())
      return av::AV_ERR_DEVICE_NOT_EXIST;
    id = selected.front().first;
  }
  return input ? audio->SelectInputDevice(id, select) : audio->SelectOutputDevice(id, select);
}

int CXAVSDKWrapper::OpenMic(const std::wstring& deviceId) {
  return SelectTypedDevice(L"\\audio\\mic", deviceId, true, true);
}

int CXAVSDKWrapper::OpenSpeaker(const std::wstring& deviceId) {
  return SelectTypedDevice(L"\\audio\\player", deviceId, false, true);
}

int CXAVSDKWrapper::CloseSpeaker(const std::wstring& deviceId) {
  return SelectTypedDevice(L"\\audio\\player", deviceId, false, false);
}

int CXAVSDKWrapper::ListTypedDevices(const char* type, std::vector<std::pair<std::wstring, std::wstring>>& list) {
  av::AVDeviceMgr* audio = m_pContext ? m_pContext->GetAudioDeviceMgr() : nullptr;
  if (!HasControls() || !audio)
    return 1;
  std::vector<std::pair<std::string, std::string>> selected;
  const int rc = audio->GetSelectedDeviceList(type, &selected);
  // Entries are appended, so a list that is not empty keeps what it had. Those found are handed
  // over even when rc reports an error, and callers need to look at both.
  for (const auto& [id, name] : selected)
    list.emplace_back(Wide(id), Wide(name));
  return rc;
}

int CXAVSDKWrapper::GetMicList(std::vector<std::pair<std::wstring, std::wstring>>& list) {
  return ListTypedDevices("\\audio\\mic", list);
}

int CXAVSDKWrapper::GetSpeakerList(std::vector<std::pair<std::wstring, std::wstring>>& list) {
  return ListTypedDevices("\\audio\\player", list);
}

BOOL CXAVSDKWrapper::EnableEarBack(BOOL enable) {
  if (!HasControls())
    return FALSE;
  return m_pAudioCtrl.load()->EnableEarBack(enable != FALSE) ? TRUE : FALSE;
}

int CXAVSDKWrapper::RequestViewList(const std::vector<std::string>& identifiers, const std::vector<av::View>& views) {
  if (!m_pContext)
    return 1;
  // Identifiers and views are paired by position, so the two lists must have the same length, and
  // an empty request is refused. The outcome comes later, in the callback.
  if (identifiers.empty() || identifiers.size() != views.size())
    return av::AV_ERR_INVALID_ARGUMENT;
  av::AVRoomMulti* room = m_pContext->GetRoom();
  if (!room) {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::RequestViewList(), room not exist");
    return 1;
  }
  return room->RequestViewList(identifiers, views, &CXAVSDKWrapper::OnRequestViewListCompleteCallback, this);
}

void CXAVSDKWrapper::OnRequestViewListCompleteCallback(std::vector<std::string>, std::vector<av::View>, int32_t result,
                                                       void*) {
  melodex::WriteLog(melodex::kLogInfo, L"CXAVSDKWrapper::OnRequestViewListCompleteCallback(), result = %d", result);
}

std::wstring CXAVSDKWrapper::GetQualityTips() {
  if (!HasControls())
    return std::wstring();
  std::wstring tips;
  av::AVRoomMulti* room = m_pContext->GetRoom();
  const std::string parts[] = {room ? room->GetQualityTips() : std::string(), m_pAudioCtrl.load()->GetQualityTips(),
                               m_pVideoCtrl.load()->GetQualityTips()};
  // A line break follows each part that has text, except the video part. Room "A", no audio text
  // and video "C" give A, a break and C, while "A" alone ends with a break.
  for (int i = 0; i < 3; ++i) {
    if (parts[i].empty())
      continue;
    tips += Wide(parts[i]);
    if (i < 2)
      tips += L"\r\n";
  }
  return tips;
}

uint64_t CXAVSDKWrapper::GetStreamTime(const std::string& identifier) {
  av::AVRoomMulti* room = m_pContext ? m_pContext->GetRoom() : nullptr;
  return room ? room->GetStreamTime(identifier) : 0;
}

// ---- the mix --------------------------------------------------------------------------------------------------

int CXAVSDKWrapper::OnAudioData(av::AudioFrame* frame, av::AudioDataSourceType type, void* context) {
  if (!frame)
    return 1;
  // The context is the object pointer that was passed when the callback was registered.
  auto* self = static_cast<CXAVSDKWrapper*>(context);
  return self ? self->MixAudio(frame, type) : 0;
}

// The processor comes as a reference to the member pointer, not as a copy. It is therefore read
// only after m_csProcess is held, and a processor destroyed in the meantime is seen as null.
void CXAVSDKWrapper::ReadAccompany(IAudioDecodeForSteroPCM* decoder, IAudioEffectProcess* const& processor,
                                   av::AudioFrame* frame) {
  // Both files advance together; the frame gets the one the page chose.
  int lenA = int(frame->data_size), lenB = int(frame->data_size);
  if (m_bPlayOriginal.load())
    decoder->Read(nullptr, &lenA, frame->data, &lenB);
  else
    decoder->Read(frame->data, &lenA, nullptr, &lenB);
  // This lock is taken while MixAudio() still holds m_csMix. Code that holds m_csProcess must
  // therefore never ask for m_csMix, or two threads could block each other for good.
  Hold hold(&m_csProcess);
  if (processor)
    processor->Process(reinterpret_cast<short*>(frame->data), int(frame->data_size));
}

// Handles one frame from the SDK and changes it in place. Playing and sending have a decoder each,
// because each read moves a decoder forward; with a shared one, every frame played would be
// missing from what is sent. Frames of other kinds leave the mix untouched, and a paused mix reads
// nothing, so its position stands still.
int CXAVSDKWrapper::MixAudio(av::AudioFrame* frame, av::AudioDataSourceType type) {
  if (!frame->data || !frame->data_size)
    return 0;
  bool finished = false;
  {
    Hold hold(&m_csMix);
    if (m_bAccompanyPlaying) {
      if (type == av::AUDIO_DATA_SOURCE_MIXTOSEND && m_pMixToSendAudioDecode) {
        // The first frames of a song go out untouched while the decoder starts.
        const double position = m_pMixToSendAudioDecode->GetPosition();
        // While the position stays below 0.06, the first three frames return here and take the
        // counter to 1, 2 and 3; the fourth is mixed however far the decoder has come. Passing
        // 0.06 sets the counter back to 0, so a decoder that is near its start again gets three
        // more.
        if (m_nSendSkips < 3 && position < 0.06) {
          ++m_nSendSkips;
          return 0;
        }
        if (position > 0.06)
          m_nSendSkips = 0;
        // After the end the frame goes out without accompaniment. The send side does not announce
        // the end; only the play side does.
        if (!m_pMixToSendAudioDecode->IsEnd())
          ReadAccompany(m_pMixToSendAudioDecode, m_pAccompanySendProcess, frame);
      } else if (type == av::AUDIO_DATA_SOURCE_MIXTOPLAY && m_pMixToPlayAudioDecode) {
        if (!m_pMixToPlayAudioDecode->IsEnd()) {
          ReadAccompany(m_pMixToPlayAudioDecode, m_pAccompanyPlayProcess, frame);
        } else if (!m_bFinishedTold) {
          // Once per mix: each call ends the song in the room.
          m_bFinishedTold = true;
          finished = true;
        }
      }
    }
  }
  // The delegates are called after m_csMix is released, so one that waits for another thread which
  // needs the mix cannot block it. They run on the thread that delivers the audio frame and hold
  // it up until they return.
  if (finished)
    for (IXAVSDKWrapperDelegate* delegate : Delegates())
      delegate->OnAccompanyFinished();
  // The voice gets its effects whether or not an accompaniment is loaded or playing.
  if (type == av::AUDIO_DATA_SOURCE_VOICEDISPOSE) {
    Hold hold(&m_csProcess);
    if (m_pMicProcess)
      m_pMicProcess->Process(reinterpret_cast<short*>(frame->data), int(frame->data_size));
  }
  return 0;
}

void CXAVSDKWrapper::CreateAudioProcessors(const std::wstring& text) {
  // A processor that already exists is kept with its settings, so calling this again only fills
  // the gaps. The first failure ends the loop and leaves the later ones as they were, which is why
  // each use tests for null.
  Hold hold(&m_csProcess);
  struct Slot {
    IAudioEffectProcess** processor;
    const wchar_t* name;
    int line;
    BOOL noiseClean;
  } slots[] = {{&m_pAccompanyPlayProcess, L"m_pAccompanyPlayProcess", 1072, FALSE},
               {&m_pAccompanySendProcess, L"m_pAccompanySendProcess", 1081, FALSE},
               {&m_pMicProcess, L"m_pMicProcess", 1090, TRUE}};
  for (const Slot& slot : slots) {
    if (*slot.processor)
      continue;
    if (!CreateAudioEffectProcess(slot.processor) || !*slot.processor) {
      *slot.processor = nullptr;
      melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kSource, slot.line,
                        slot.name);
      return;
    }
    // Every frame the SDK hands over is 44100 Hz stereo, the microphone's too.
    (*slot.processor)->Init(text.c_str(), 44100, 2);
    (*slot.processor)->SetNoiseClean(slot.noiseClean);
  }
}

void CXAVSDKWrapper::DestroyAudioProcessors() {
  // The pointers are set to null under the same lock that the audio thread takes before it uses
  // them, so it finds either a working processor or none.
  Hold hold(&m_csProcess);
  for (IAudioEffectProcess** processor : {&m_pAccompanyPlayProcess, &m_pAccompanySendProcess, &m_pMicProcess}) {
    if (*processor)
      DestroyAudioEffectProcess(*processor);
    *processor = nullptr;
  }
}

// The type is not remembered: set before CreateAudioProcessors() has made the microphone
// processor, it has no effect.
void CXAVSDKWrapper::SetMicReverb(int type) {
  Hold hold(&m_csProcess);
  if (m_pMicProcess)
    m_pMicProcess->SetReverbType(type);
}

// Both accompaniment processors get the same shift, so the song that is heard locally and the one
// that is sent stay in the same key. As with the reverb, a shift set before the processors exist
// is lost.
void CXAVSDKWrapper::SetAccompanyPitch(int semitones) {
  Hold hold(&m_csProcess);
  for (IAudioEffectProcess* processor : {m_pAccompanyPlayProcess, m_pAccompanySendProcess})
    if (processor)
      processor->SetKeyShift(semitones);
}

// Loads a song without starting it; StartPlayAccompany() has to follow. The audio formats and
// callbacks are set first, then two new decoders are started, and only then do they replace the
// old pair, so a return of FALSE leaves the current mix as it was. second may be null for a song
// with a single file.
BOOL CXAVSDKWrapper::StartMixAccompany(const wchar_t* first, const wchar_t* second) {
  if (!first) {
    melodex::WriteLog(melodex::kLogError, L"CXAVSDKWrapper::StartMixAccompany(), no accompaniment file");
    return FALSE;
  }
  {
    Hold hold(&m_csMix);
    // Only the first file is compared. A repeated call for the current song changes nothing,
    // neither its position nor whether it plays.
    if (m_strCurAccompany == first)
      return TRUE;
  }
  av::AVAudioCtrl* audio = m_pAudioCtrl.load();
  if (!audio)
    return FALSE;
  // Not under m_csMix: the SDK holds its own lock while it calls OnAudioData, which takes m_csMix.
  av::AudioFrameDesc desc;
  // The rate and channels must match what CreateAudioProcessors() gives to Init(). At 16 bits in
  // stereo a sample pair takes 4 bytes, so 10 ms of sound are 441 pairs or 1764 bytes.
  desc.sample_rate = 44100;
  desc.channel_num = 2;
  desc.bits = 16;
  desc.src_type = 0;
  for (av::AudioDataSourceType kind : {av::AUDIO_DATA_SOURCE_MIXTOPLAY, av::AUDIO_DATA_SOURCE_MIXTOSEND})
    if (audio->SetAudioDataFormat(kind, desc) != 0)
      return FALSE;
  for (av::AudioDataSourceType kind : {av::AUDIO_DATA_SOURCE_MIXTOPLAY, av::AUDIO_DATA_SOURCE_MIXTOSEND})
    if (audio->RegistAudioDataCallback(kind, &CXAVSDKWrapper::OnAudioData, this) != 0)
      return FALSE;

  // The new decoders start outside the lock (they decode ahead before they return); the audio thread keeps
  // the old ones until the swap.
  IAudioDecodeForSteroPCM* play = nullptr;
  IAudioDecodeForSteroPCM* send = nullptr;
  // The pointers are captured by reference, so this frees whatever exists when it is called. A
  // decoder that could not be made must be null by then, which is why the failure branches reset
  // it.
  const auto drop = [&] {
    if (play)
      DestroyAudioDecodeForSteroPCM(play);
    if (send)
      DestroyAudioDecodeForSteroPCM(send);
  };
  if (!CreateAudioDecodeForSteroPCM(&play) || !play) {
    play = nullptr;
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kSource, 940,
                      L"m_pMixToPlayAudioDecode");
    return FALSE;
  }
  if (!CreateAudioDecodeForSteroPCM(&send) || !send) {
    send = nullptr;
    drop();
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", kSource, 941,
                      L"m_pMixToSendAudioDecode");
    return FALSE;
  }
  const wchar_t* guide = second ? second : L"";
  // A return of 0 is a failure, and if the first decoder fails, the second is not started. The
  // files are then deleted and have to be fetched again. The decoders go first, since Windows
  // refuses to delete a file that is held open without delete sharing.
  if (play->InitAndStartDecode(first, guide, 1) == 0 || send->InitAndStartDecode(first, guide, 1) == 0) {
    drop();
    DeleteFileW(first);
    if (*guide)
      DeleteFileW(guide);
    return FALSE;
  }
  // The swap happens in one locked step, so the audio thread works with either the old pair or the
  // new one, never with one of each. The lock is held until the return, which covers the names and
  // flags below as well.
  Hold hold(&m_csMix);
  DestroyDecoders();
  m_pMixToPlayAudioDecode = play;
  m_pMixToSendAudioDecode = send;
  // An empty name is not carried over, so the previous song survives a StopMixAccompany() that has
  // already recorded it.
  if (!m_strCurAccompany.IsEmpty())
    m_strPrevAccompany = m_strCurAccompany;
  m_strCurAccompany = first;
  // The new song waits in the paused state, and the end notice and the skipped send frames start
  // afresh for it.
  m_bAccompanyPlaying = FALSE;
  m_bFinishedTold = false;
  m_nSendSkips = 0;
  return TRUE;
}

void CXAVSDKWrapper::StartPlayAccompany() {
  // The flag is set even when no song is loaded, which does no harm since MixAudio() tests the
  // decoders as well. Loading a song afterwards clears it again.
  Hold hold(&m_csMix);
  m_bAccompanyPlaying = TRUE;
}

void CXAVSDKWrapper::PausePlayAccompany() {
  Hold hold(&m_csMix);
  // The decoders stay in place, so StartPlayAccompany() goes on from the same position.
  m_bAccompanyPlaying = FALSE;
}

BOOL CXAVSDKWrapper::IsAccompanyPlaying() {
  Hold hold(&m_csMix);
  return m_bAccompanyPlaying;
}

// The caller must hold m_csMix, because the audio thread reads through both pointers under that
// lock. Setting them to null lets MixAudio() and the getters see that no song is loaded.
void CXAVSDKWrapper::DestroyDecoders() {
  if (m_pMixToPlayAudioDecode)
    DestroyAudioDecodeForSteroPCM(m_pMixToPlayAudioDecode);
  if (m_pMixToSendAudioDecode)
    DestroyAudioDecodeForSteroPCM(m_pMixToSendAudioDecode);
  m_pMixToPlayAudioDecode = nullptr;
  m_pMixToSendAudioDecode = nullptr;
}

// The SDK callbacks stay registered; with no decoder left, MixAudio() adds nothing to their
// frames. Clearing the current name is what allows the same file to be loaded again, as
// StartMixAccompany() would otherwise take it for the running song.
void CXAVSDKWrapper::StopMixAccompany() {
  Hold hold(&m_csMix);
  m_bAccompanyPlaying = FALSE;
  DestroyDecoders();
  if (!m_strCurAccompany.IsEmpty())
    m_strPrevAccompany = m_strCurAccompany;
  m_strCurAccompany.Empty();
}

double CXAVSDKWrapper::GetAccompanyDuration() {
  Hold hold(&m_csMix);
  // 0 means that no song is loaded.
  return m_pMixToPlayAudioDecode ? m_pMixToPlayAudioDecode->GetLength() : 0;
}

double CXAVSDKWrapper::GetAccompanyPosition() {
  Hold hold(&m_csMix);
  // The position is that of the play decoder, which is what is heard locally; the send decoder is
  // read separately and can be at a slightly different place.
  return m_pMixToPlayAudioDecode ? m_pMixToPlayAudioDecode->GetPosition() : 0;
}

CStringW CXAVSDKWrapper::GetCurAccompany() {
  Hold hold(&m_csMix);
  // Returned by value while the lock is held, so the caller's text does not change when another
  // song is loaded.
  return m_strCurAccompany;
}

CStringW CXAVSDKWrapper::GetPrevAccompany() {
  Hold hold(&m_csMix);
  return m_strPrevAccompany;
}
