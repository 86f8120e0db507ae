#pragma once
// The real-time audio/video SDK (namespace norvane::av), loaded as "xavsdk.dll" (libxavsdk.so) through its three
// exports. One AVContext per signed-in user: Start checks with the service's live signalling that the identifier
// is signed in to the instant-messaging service under that app id; EnterRoom joins a room with a rights mask;
// media go through the room's streaming server (RTMP), the signalling through the service (LiveSignal).
//
// Threads: every callback comes on a thread of the library: room, device and completion callbacks on its
// callback thread, audio data callbacks on its audio thread (every 10 ms), video frames on its video threads.
// Stop, ExitRoom and Destroy return only after the callbacks they end have returned; nothing is called after.
//
// What is ours (the caller's side leaves it open):
//   codes       0 success; 1001 failed; 1002 busy (a start, entry or exit under way); 1003 already in the room;
//               1004 invalid argument; 1005 network failure (no settings, no connection, or the signalling was
//               lost: a room disconnect); 1101 not started; 1102 not signed in to the IM service; 1201 no right to
//               create or enter the room; 1301 no such device.
//   data kinds  0 the mix of what the room's endpoints send (played); 1 mixed into what is sent; 2 what is sent
//               (microphone after kind 6, plus kind 1); 3 mixed into local playback; 4 the played frame (kind 0
//               plus kind 3, plus the microphone when ear-back is on); 5 the microphone as captured; 6 the
//               microphone, for processing before it is sent. All 44100 Hz, 2 channels, 16 bits, 10 ms frames.
//   colours     COLOR_FORMAT_I420 (0), COLOR_FORMAT_RGB24 (8).
//   rights      AUTH_BITS_* below: 255 is everything; 170 enters and receives only (no creating, no sending).
//   rotation    0 and 2 landscape; 1 and 3 portrait: a portrait frame is sent turned a quarter with code 1.
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

namespace norvane {
namespace av {

enum {
  AV_OK = 0,
  AV_ERR_FAILED = 1001,
  AV_ERR_BUSY = 1002,
  AV_ERR_ALREADY_EXISTS = 1003,
  AV_ERR_INVALID_ARGUMENT = 1004,
  AV_ERR_NETWORK = 1005,
  AV_ERR_NOT_STARTED = 1101,
  AV_ERR_NOT_SIGNED_IN = 1102,
  AV_ERR_NO_RIGHT = 1201,
  AV_ERR_DEVICE_NOT_EXIST = 1301,
};

enum : uint64_t {
  AUTH_BITS_CREATE_ROOM = 1,
  AUTH_BITS_JOIN_ROOM = 2,
  AUTH_BITS_SEND_AUDIO = 4,
  AUTH_BITS_RECV_AUDIO = 8,
  AUTH_BITS_SEND_VIDEO = 16,
  AUTH_BITS_RECV_VIDEO = 32,
  AUTH_BITS_SEND_SUB = 64,
  AUTH_BITS_RECV_SUB = 128,
  AUTH_BITS_DEFAULT = 255,
};

enum ColorFormat { COLOR_FORMAT_I420 = 0, COLOR_FORMAT_RGB24 = 8 };

enum AudioDataSourceType {
  AUDIO_DATA_SOURCE_MIXTOPLAY = 0,
  AUDIO_DATA_SOURCE_MIXTOSEND = 1,
  AUDIO_DATA_SOURCE_SEND = 2,
  AUDIO_DATA_SOURCE_PLAYMIX = 3,
  AUDIO_DATA_SOURCE_PLAY = 4,
  AUDIO_DATA_SOURCE_MIC = 5,
  AUDIO_DATA_SOURCE_VOICEDISPOSE = 6,
  AUDIO_DATA_SOURCE_END = 7,
};

// Endpoint events of OnEndpointsUpdateInfo.
enum {
  EVENT_ID_ENDPOINT_ENTER = 1,
  EVENT_ID_ENDPOINT_EXIT = 2,
  EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO = 3,
  EVENT_ID_ENDPOINT_NO_CAMERA_VIDEO = 4,
  EVENT_ID_ENDPOINT_HAS_AUDIO = 5,
  EVENT_ID_ENDPOINT_NO_AUDIO = 6,
  EVENT_ID_ENDPOINT_HAS_SCREEN_VIDEO = 7,
  EVENT_ID_ENDPOINT_NO_SCREEN_VIDEO = 8,
};

// Reference counting of objects the library keeps for a while (a start's completion). The count starts at 0;
// the library takes one while it holds the object. Released to 0, OnFinalRelease runs (nothing by default: the
// owner decides about the object's life).
class AVRefCount {
 public:
  virtual ~AVRefCount() = default;
  virtual long AddRef() { return ++refs_; }
  virtual long Release() {
    long left = --refs_;
    if (left == 0)
      OnFinalRelease();
    return left;
  }
  virtual void OnFinalRelease() {}

 private:
  std::atomic<long> refs_{0};
};

class AVCallback : public AVRefCount {
 public:
  virtual void OnComplete(int result) = 0;
};

struct StartParam {
  int32_t sdk_app_id = 0;
  std::string account_type;
  std::string app_id_at3rd;
  std::string identifier;
};

// What a frame carries. Remote frames: the sender's identifier, RGB24 or I420 as set on "\video\remote_video",
// rotation 0-3, src_type 1 (camera), room_time the sender's stream time of the frame (ms since its publish
// began). External frames (FillExternalCaptureFrame): the caller's own buffer, I420 or RGB24.
struct VideoFrameDesc {
  int32_t color_format = COLOR_FORMAT_RGB24;
  uint32_t width = 0;
  uint32_t height = 0;
  bool external_device = false;
  int32_t rotate = 0;
  int32_t reserved = 0;
  int32_t src_type = 1;
};

struct VideoFrame {
  std::string identifier;
  VideoFrameDesc desc;
  uint32_t data_size = 0;
  uint8_t* data = nullptr;
  uint64_t room_time = 0;
  bool is_key = false;
};

struct AudioFrameDesc {
  uint32_t sample_rate = 44100;
  uint32_t channel_num = 2;
  uint32_t bits = 16;
  int32_t src_type = 0;
};

struct AudioFrame {
  std::string identifier;
  AudioFrameDesc desc;
  uint32_t data_size = 0;  // bytes
  uint8_t* data = nullptr;
  uint64_t timestamp = 0;
};

// The enter-room record, field by field:
//   relation_id     the room; auth_bits the rights (AUTH_BITS_*); auth_buffer, control_role unused texts;
//   audio_category  1 live (44100 Hz stereo, what this library does); video_recv_mode 1: views asked by the
//   caller; screen_recv_mode 1; auto_create_room 1: create when missing (needs AUTH_BITS_CREATE_ROOM);
//   enable_mic, enable_speaker, enable_hw_enc, enable_hw_dec the devices and codecs (1 on, 0 off);
//   is_enable_hd_audio 0; room_type 1 (a multi-member room); av_control_role an unused text.
struct EnterRoomParam {
  uint32_t relation_id = 0;
  uint32_t reserved = 0;
  uint64_t auth_bits = ~0ull;
  std::string auth_buffer;
  std::string control_role;
  int32_t audio_category = 0;
  bool video_recv_auto = true;
  int32_t video_recv_mode = 0;
  int32_t screen_recv_mode = 0;
  bool enable_mic = false;
  bool enable_speaker = true;
  bool enable_hw_enc = true;
  bool enable_hw_dec = true;
  bool is_enable_hd_audio = false;
  int32_t room_type = 1;
  std::string av_control_role;
};

// A view asked with RequestViewList: the size the caller would like (the stream's own size is delivered).
struct View {
  int32_t video_src_type = 1;
  int32_t size_type = 1;
};

class AVDevice {
 public:
  virtual ~AVDevice() = default;
  virtual std::string GetId() = 0;
  virtual std::string GetType() = 0;
  virtual std::string GetName() = 0;
};

typedef void (*VideoFrameCallback)(VideoFrame* frame, void* context);

// "\video\remote_video": where decoded frames of the views arrive.
class AVRemoteVideoDevice : public AVDevice {
 public:
  virtual void SetPreviewParam(const std::string& device_id, uint32_t width, uint32_t height, ColorFormat format) = 0;
  virtual void SetFrameDataCallback(VideoFrameCallback callback, void* context) = 0;
};

class AVDeviceMgr {
 public:
  typedef void (*DeviceOperationCallback)(AVDeviceMgr* mgr, int operation, const std::string& device_id,
                                          int result, void* context);
  typedef void (*DeviceChangeCallback)(AVDeviceMgr* mgr, void* context);
  typedef void (*DeviceDetectCallback)(AVDeviceMgr* mgr, int a, int b, void* context);
  enum { OPERATION_OPEN = 1, OPERATION_CLOSE = 2 };

  virtual ~AVDeviceMgr() = default;
  // The devices of a type ("\audio\mic", "\audio\player", "\audio\accompany", "\video\camera") as id and name.
  virtual int GetSelectedDeviceList(const std::string& type, std::vector<std::pair<std::string, std::string>>* list) = 0;
  // Selects (1) or releases (0) a device by id; the result also comes through the operation callback.
  virtual int SelectInputDevice(const std::string& device_id, bool select) = 0;
  virtual int SelectOutputDevice(const std::string& device_id, bool select) = 0;
  virtual AVDevice* GetDeviceByType(const std::string& type) = 0;
  virtual int SelectDevice(const std::string& type, bool select) = 0;
  virtual void SetDeviceOperationCallback(DeviceOperationCallback callback, void* context) = 0;
  virtual void SetDeviceChangeCallback(DeviceChangeCallback callback, void* context) = 0;
  virtual void SetDeviceDetectNotify(DeviceDetectCallback callback, void* context) = 0;
};

class AVAudioCtrl {
 public:
  typedef int (*AudioDataCallback)(AudioFrame* frame, AudioDataSourceType type, void* context);

  virtual ~AVAudioCtrl() = default;
  virtual int SetAudioDataFormat(AudioDataSourceType type, const AudioFrameDesc& desc) = 0;
  virtual int SetAudioDataVolume(AudioDataSourceType type, float volume) = 0;
  virtual int RegistAudioDataCallback(AudioDataSourceType type, AudioDataCallback callback, void* context) = 0;
  virtual int UnregistAudioDataCallback(AudioDataSourceType type) = 0;
  virtual std::string GetQualityTips() = 0;
  virtual bool EnableEarBack(bool enable) = 0;
};

class AVVideoCtrl {
 public:
  class PreprocessListener {
   public:
    virtual ~PreprocessListener() = default;
    virtual void OnFramePreprocess(VideoFrame* frame) = 0;
  };
  class PreviewListener {
   public:
    virtual ~PreviewListener() = default;
    virtual void OnFrameReceive(const std::string& text, VideoFrame* frame) = 0;
  };
  class EventListener {
   public:
    virtual ~EventListener() = default;
    virtual void OnCameraOpen(const std::string& camera_id, unsigned ret) = 0;
    virtual void OnCameraClose(const std::string& camera_id, unsigned ret) = 0;
  };

  virtual ~AVVideoCtrl() = default;
  virtual void SetPreprocessListener(PreprocessListener* listener) = 0;
  virtual void SetPreviewListener(PreviewListener* listener) = 0;
  virtual void SetEventListener(EventListener* listener) = 0;
  virtual int SetLocalPreviewFormat(ColorFormat format) = 0;
  virtual int EnableExternalCapture(bool enable) = 0;
  virtual std::string GetQualityTips() = 0;
  // Sends one camera frame (I420 or RGB24; portrait frames go turned a quarter with rotation code 1).
  virtual int FillExternalCaptureFrame(const VideoFrame& frame) = 0;
};

class AVEndpoint;

class AVRoomMulti {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnEnterRoomComplete(int result) = 0;
    virtual void OnExitRoomComplete() = 0;
    virtual void OnRoomDisconnect(int reason) = 0;
    virtual void OnRoomEvent(int type, int subtype, void* data) = 0;
    virtual void OnEndpointsUpdateInfo(int event_id, std::vector<std::string> identifiers) = 0;
    virtual void OnCameraVideoOfIdentifiers(std::vector<std::string> identifiers) = 0;
    virtual void OnSwitchRoomComplete(int result) = 0;
  };
  typedef void (*RequestViewListCompleteCallback)(std::vector<std::string> identifiers, std::vector<View> views,
                                                  int32_t result, void* context);

  virtual ~AVRoomMulti() = default;
  virtual std::string GetQualityTips() = 0;
  virtual int RequestViewList(const std::vector<std::string>& identifiers, const std::vector<View>& views,
                              RequestViewListCompleteCallback callback, void* context) = 0;
  // The current stream time (ms since its publish began) of the local stream, or of a received one.
  virtual uint64_t GetStreamTime(const std::string& identifier) = 0;
};

class AVContext {
 public:
  class AVEventHandler {
   public:
    virtual ~AVEventHandler() = default;
    virtual void OnCameraPlug() = 0;
  };

  virtual ~AVContext() = default;
  // Completes later on the callback thread with one code; `callback` is held (AddRef) until then.
  virtual int Start(const StartParam& param, AVCallback* callback) = 0;
  virtual AVAudioCtrl* GetAudioCtrl() = 0;
  virtual AVVideoCtrl* GetVideoCtrl() = 0;
  virtual AVRoomMulti* GetRoom() = 0;
  virtual AVDeviceMgr* GetAudioDeviceMgr() = 0;
  virtual AVDeviceMgr* GetVideoDeviceMgr() = 0;
  virtual void SetAVEventHandler(AVEventHandler* handler) = 0;
  // 0 (the result comes through OnEnterRoomComplete), 1003 when already in a room, or an error.
  virtual int EnterRoom(AVRoomMulti::Delegate* delegate, const EnterRoomParam& param) = 0;
  // 0 (OnExitRoomComplete follows) or an error.
  virtual int ExitRoom() = 0;
  // Synchronous: leaves the room, ends the threads and the signalling; the controls are gone afterwards.
  virtual int Stop() = 0;
  // Frees the context (after Stop, or stops it first).
  virtual void Destroy() = 0;
};

}  // namespace av
}  // namespace norvane

extern "C" {
norvane::av::AVContext* AVAPI_CreateContext();
void AVAPI_EnableCrashReport(int enable, int reserved);
const char* AVAPI_GetVersion();
}
