#pragma once
// The one object through which the live windows reach the real-time audio/video SDK ("xavsdk.dll", loaded from
// the program folder) and the instant-messaging SDK (linked), and which mixes the room song's accompaniment into
// what the room hears and what the anchor hears. One per process (GetInstance), living until the process ends.
//
// Results come back as window messages to the registered notify windows (a record in lParam is the receiver's to
// free; one that cannot be posted is freed here) and as calls on the registered delegates. SDK threads read the
// delegate and window lists from a snapshot taken under m_csLists; the UI thread changes them.
//
// The mix: two decoders of the song's decoded files (the accompaniment and the original vocals) feed the audio
// thread's frames while m_bAccompanyPlaying is set. m_csMix guards the decoders, m_bAccompanyPlaying and the
// current file; the UI thread changes them, the SDK's audio thread reads them.
#include <CantixAVCapture/IAudioDecodeForSteroPCM.h>
#include <CantixAVCapture/IAudioEffectProcess.h>
#include <tlk/tlk.h>
#include <xavsdk/av_sdk.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <CantixCommon/CZLPCritSec.h>
#include <win/cstring.h>
#include <win/types.h>

enum {
  WM_ON_LOGIN = 3144,
  WM_ON_LOGOUT = 3145,
  WM_ON_START_CONTEXT = 3146,
  WM_ON_PUSH_START = 3165,
  WM_ON_PUSH_STOP = 3166,
  WM_ON_RECORD_START = 3167,
  WM_ON_RECORD_STOP = 3168,
  WM_ON_KICK_OFFLINE = 3174,
};

// lParam of a failed 3144 or 3145.
struct XAVSDKErrorInfo {
  int32_t nCode = 0;
  CStringW strText;
};

// What the live windows hear from the wrapper, on SDK threads.
class IXAVSDKWrapperDelegate {
 public:
  virtual ~IXAVSDKWrapperDelegate() = default;
  virtual void OnEnterRoomComplete(int result) {}
  virtual void OnExitRoomComplete(int result) {}
  virtual void OnEndpointNoAudio(std::vector<std::string> ids) {}
  virtual void OnEndpointHasAudio(std::vector<std::string> ids) {}
  virtual void OnEndpointNoVideo(std::vector<std::string> ids) {}
  virtual void OnEndpointHasVideo(std::vector<std::string> ids) {}
  virtual void OnAccompanyFinished() {}
  virtual void OnAudioDeviceDetect(int a, int b, int c, class CXAVSDKWrapper* wrapper) {}
  virtual void OnDeviceChangeNotify(int value, class CXAVSDKWrapper* wrapper) {}
  virtual void OnAudioDeviceOperation(int operation, std::string type, int result) {}
  virtual void OnVideoDeviceOperation(int operation, std::string type, int result) {}
  virtual void OnRemoteVideo(norvane::av::VideoFrame* frame) {}
  virtual void OnLocalPreviewVideo(norvane::av::VideoFrame* frame) {}
};

class CXAVSDKWrapper : public norvane::av::AVRoomMulti::Delegate,
                       public norvane::av::AVVideoCtrl::PreprocessListener,
                       public norvane::av::AVVideoCtrl::PreviewListener,
                       public norvane::av::AVVideoCtrl::EventListener,
                       public norvane::av::AVContext::AVEventHandler,
                       public norvane::av::AVCallback {
 public:
  static constexpr DWORD kDefaultLogoutWaitMs = 5000;

  static CXAVSDKWrapper* GetInstance();
  CXAVSDKWrapper();
  ~CXAVSDKWrapper() override;
  CXAVSDKWrapper(const CXAVSDKWrapper&) = delete;
  CXAVSDKWrapper& operator=(const CXAVSDKWrapper&) = delete;

  void RegistSDKInitNotifyWnd(HWND hWnd);
  void UnRegistSDKInitNotifyWnd(HWND hWnd);
  void AddDelegate(IXAVSDKWrapperDelegate* delegate);
  void RemoveDelegate(IXAVSDKWrapperDelegate* delegate);
  // 0: app id 1400000480, 1: 1400000482.
  void SetEnvironment(int environment);
  int GetEnvironment() const { return m_nEnvironment; }
  int GetAppId() const { return m_nAppId; }
  void InitIM();
  std::wstring GetLoginUser();
  // Posts 3144 when done. Another user signed in is signed out first, waited for up to the logout bound while
  // this thread keeps dispatching its messages; at the bound 3144 comes with wParam 1.
  void LoginIM(const std::wstring& identifier, const std::wstring& userSig);
  void SetLogoutWaitMs(DWORD ms) { m_dwLogoutWaitMs = ms; }

  // 0, or 1 when the library, its export or the context is missing.
  int CreateContext(const std::wstring& identifier);
  void StartContext();
  int StopContext();
  int DestroyContext();
  int LiveShowEnterAVRoom(const norvane::av::EnterRoomParam& param);
  int ExitRoom();
  // 0 when a context exists, else -1.
  int CheckContext();
  int OpenMic(const std::wstring& deviceId);
  int OpenSpeaker(const std::wstring& deviceId);
  int CloseSpeaker(const std::wstring& deviceId);
  int GetMicList(std::vector<std::pair<std::wstring, std::wstring>>& list);
  int GetSpeakerList(std::vector<std::pair<std::wstring, std::wstring>>& list);
  BOOL EnableEarBack(BOOL enable);
  int RequestViewList(const std::vector<std::string>& identifiers, const std::vector<norvane::av::View>& views);
  std::wstring GetQualityTips();
  // The current stream time (ms) of the local stream (empty identifier) or of a received one; 0 without a room.
  uint64_t GetStreamTime(const std::string& identifier);
  void RequestStreamerStart(const std::wstring& roomId, const std::wstring& relationId, const std::wstring&,
                            const std::wstring&);
  void RequestStreamerStop(const std::wstring& roomId, const std::wstring& relationId, uint64_t channelId);
  void RequestRecorderStart(const std::wstring& roomId, const std::wstring& relationId, const std::wstring& fileName,
                            int flag);
  void RequestRecorderStop(const std::wstring& roomId, const std::wstring& relationId, const std::wstring& fileName,
                           int flag);

  // The three effect processors (accompaniment to play, accompaniment to send, microphone), the missing ones made.
  void CreateAudioProcessors(const std::wstring& text);
  void DestroyAudioProcessors();
  void SetMicReverb(int type);
  void SetAccompanyPitch(int semitones);
  // Prepares the mix of a song's decoded accompaniment (first) and original vocals (second), not yet playing.
  // TRUE at once for the current file; FALSE without a first file, an audio control, or when the first file
  // does not decode (both files are then deleted, to be made again).
  BOOL StartMixAccompany(const wchar_t* first, const wchar_t* second);
  // The accompaniment feeds the room again (from where it stopped).
  void StartPlayAccompany();
  // Pauses it: the decoders and their position stay.
  void PausePlayAccompany();
  // Ends the mix: both decoders go, the current file becomes the previous one.
  void StopMixAccompany();
  BOOL IsAccompanyPlaying();
  // Seconds of the current accompaniment and how far it was played; 0 without a mix.
  double GetAccompanyDuration();
  double GetAccompanyPosition();
  CStringW GetCurAccompany();
  CStringW GetPrevAccompany();

  // The original vocals fill the frames instead of the accompaniment; the page flips it, the audio thread reads it.
  std::atomic<BOOL> m_bPlayOriginal{FALSE};

  // The audio data callback (the SDK's audio thread): fills kinds 1 and 3 from the mix, runs the microphone
  // processor over kind 6. Allocates nothing (but once per mix, when the accompaniment ends).
  static int OnAudioData(norvane::av::AudioFrame* frame, norvane::av::AudioDataSourceType type, void* context);

  // The SDK's callbacks (its threads).
  void OnComplete(int result) override;  // the context's start
  void OnEnterRoomComplete(int result) override;
  void OnExitRoomComplete() override;
  void OnRoomDisconnect(int reason) override;
  void OnRoomEvent(int type, int subtype, void* data) override;
  void OnEndpointsUpdateInfo(int event_id, std::vector<std::string> identifiers) override;
  void OnCameraVideoOfIdentifiers(std::vector<std::string> identifiers) override;
  void OnSwitchRoomComplete(int result) override;
  void OnFramePreprocess(norvane::av::VideoFrame* frame) override {}
  void OnFrameReceive(const std::string& text, norvane::av::VideoFrame* frame) override;
  void OnCameraOpen(const std::string& camera_id, unsigned ret) override;
  void OnCameraClose(const std::string& camera_id, unsigned ret) override;
  void OnCameraPlug() override;

  // A callback object of the instant-messaging SDK that posts its result to one window (none: it is dropped).
  struct PostingCallBack {
    std::atomic<HWND> hWnd{nullptr};
    void Post(UINT msg, WPARAM wParam, void* record, void (*drop)(WPARAM, LPARAM)) const;
    // A failure: wParam 1, lParam the code.
    void PostCode(UINT msg, int code) const;
  };

 private:
  struct LoginCallBack : talkcore::TLKCallBack, PostingCallBack {
    void OnSuccess() override;
    void OnError(int code, const std::string& text) override;
  };
  struct LogoutCallBack : talkcore::TLKCallBack, PostingCallBack {
    void OnSuccess() override;
    void OnError(int code, const std::string& text) override;
    std::atomic<bool> done{false};
  };
  struct PushVideoStartCallBack : talkcore::TLKValueCallBack<talkcore::TLKStreamRsp>, PostingCallBack {
    void OnSuccess(const talkcore::TLKStreamRsp& value) override;
    void OnError(int code, const std::string& text) override;
  };
  struct PushVideoStopCallBack : talkcore::TLKCallBack, PostingCallBack {
    void OnSuccess() override;
    void OnError(int code, const std::string& text) override;
  };
  struct RecordVideoStartCallBack : talkcore::TLKCallBack, PostingCallBack {
    void OnSuccess() override;
    void OnError(int code, const std::string& text) override;
  };
  struct RecordVideoStopCallBack : talkcore::TLKValueCallBack<std::vector<std::string>>, PostingCallBack {
    void OnSuccess(const std::vector<std::string>& value) override;
    void OnError(int code, const std::string& text) override;
  };

  static void OnKickOffline(void* context);
  static void OnRemoteFrame(norvane::av::VideoFrame* frame, void* context);
  static void OnAudioDeviceOperationCb(norvane::av::AVDeviceMgr* mgr, int operation, const std::string& id,
                                       int result, void* context);
  static void OnVideoDeviceOperationCb(norvane::av::AVDeviceMgr* mgr, int operation, const std::string& id,
                                       int result, void* context);
  static void OnDeviceDetectCb(norvane::av::AVDeviceMgr* mgr, int a, int b, void* context);
  static void OnDeviceChangeCb(norvane::av::AVDeviceMgr* mgr, void* context);
  static void OnRequestViewListCompleteCallback(std::vector<std::string> identifiers,
                                                std::vector<norvane::av::View> views, int32_t result, void* context);

  std::vector<IXAVSDKWrapperDelegate*> Delegates();
  std::vector<HWND> NotifyWnds();
  void PostToNotifyWnds(UINT msg, WPARAM wParam);
  void PostLoginTimeout();
  void SetRemoteVideo(norvane::av::AVDeviceMgr* video);
  bool HasControls() const { return m_pContext && m_pAudioCtrl && m_pVideoCtrl; }
  int SelectTypedDevice(const wchar_t* type, const std::wstring& deviceId, bool input, bool select);
  int ListTypedDevices(const char* type, std::vector<std::pair<std::wstring, std::wstring>>& list);
  void DestroyDecoders();
  int MixAudio(norvane::av::AudioFrame* frame, norvane::av::AudioDataSourceType type);
  void ReadAccompany(IAudioDecodeForSteroPCM* decoder, IAudioEffectProcess* const& processor,
                     norvane::av::AudioFrame* frame);

  norvane::av::AVContext* m_pContext = nullptr;
  std::atomic<norvane::av::AVAudioCtrl*> m_pAudioCtrl{nullptr};
  std::atomic<norvane::av::AVVideoCtrl*> m_pVideoCtrl{nullptr};
  int m_nLocalColorFormat = norvane::av::COLOR_FORMAT_RGB24;
  std::string m_strRemoteVideoId;
  uint32_t m_nRemoteWidth = 0, m_nRemoteHeight = 0;
  int m_nRemoteColorFormat = norvane::av::COLOR_FORMAT_RGB24;

  HMODULE m_hModule = nullptr;
  const char* (*m_pfnGetVersion)() = nullptr;
  norvane::av::AVContext* (*m_pfnCreateContext)() = nullptr;
  void (*m_pfnEnableCrashReport)(int, int) = nullptr;

  CZLPCritSec m_csLists;
  std::vector<IXAVSDKWrapperDelegate*> m_vecDelegates;
  std::vector<HWND> m_vecNotifyWnds;

  LoginCallBack m_loginCallBack;
  LogoutCallBack m_logoutCallBack;
  PushVideoStartCallBack m_pushStartCallBack;
  PushVideoStopCallBack m_pushStopCallBack;
  RecordVideoStartCallBack m_recordStartCallBack;
  RecordVideoStopCallBack m_recordStopCallBack;

  IAudioDecodeForSteroPCM* m_pMixToPlayAudioDecode = nullptr;
  IAudioDecodeForSteroPCM* m_pMixToSendAudioDecode = nullptr;
  BOOL m_bAccompanyPlaying = FALSE;
  CZLPCritSec m_csMix;
  CStringW m_strCurAccompany;
  CStringW m_strPrevAccompany;
  int m_nSendSkips = 0;              // kind-1 frames left untouched at a song's start
  bool m_bFinishedTold = false;      // OnAccompanyFinished was called for this mix
  IAudioEffectProcess* m_pAccompanyPlayProcess = nullptr;
  IAudioEffectProcess* m_pAccompanySendProcess = nullptr;
  IAudioEffectProcess* m_pMicProcess = nullptr;
  CZLPCritSec m_csProcess;  // taken after m_csMix

  norvane::av::StartParam m_startParam;
  std::string m_strAccountType = "161";
  int m_nAppId = 1400000482;
  std::string m_strAppId = "1400000482";
  int m_nEnvironment = 1;
  BOOL m_bIMInited = FALSE;
  DWORD m_dwLogoutWaitMs = kDefaultLogoutWaitMs;
};
