// The context of one signed-in user and its room, controls and device managers (see xavsdk/av_sdk.h).
#include <string.h>
#include <win/text.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "LiveSignal/Messages.h"
#include "LiveSignal/SdkLog.h"
#include "LiveSignal/SignalLink.h"
#include "Media.h"
#include "device/CAudioDevices.h"

namespace norvane::av {
namespace inner {
namespace {

// Joins one user's signalling link, room, media streams and audio devices into a single context.
// Host calls are checked here and sent as requests over the link; the reply handlers then change
// the room state and tell the host's delegate. Replies and pushes also create and remove the
// receivers of remote endpoints, while an audio thread ticks every 10 ms to mix microphone,
// callbacks and receivers into what is sent and played. The host has to start first and then enter
// a room. Where both locks are needed, the audio callbacks' lock is taken before the room's lock.
constexpr size_t kMaxMembers = 64;
// The longest address RtmpUrl accepts, in bytes.
constexpr size_t kMaxText = 2048;

// Gone with the library: its threads have all ended before a host can unload it.
livesig::SdkLog& Log() {
  static livesig::SdkLog log("XAVSDK");
  return log;
}

// Turns the link's own two failure codes into 1005 and 1001. Any other code passes through
// unchanged, so a service answer such as 1102 or 1201 reaches the host as it came.
int MapCode(int code) {
  if (code == livesig::kNetworkFailure)
    return AV_ERR_NETWORK;
  if (code == livesig::kBadReply)
    return AV_ERR_FAILED;
  return code;
}

// Device ids leave in code page 936 and OpenAudioDevice widens them with the same page, so both
// places must change together or a listed id no longer finds its device.
std::string Narrow(const std::wstring& text) {
  return win::WideToMultiByte(text, 936);
}

// Accepts a non-empty string of at most limit bytes. The type test comes first, so asString is
// never asked to convert an array or an object.
bool PlainText(const Json::Value& value, size_t limit = 256) {
  return value.isString() && !value.asString().empty() && value.asString().size() <= limit;
}

// rfind with position 0 can match only at the start, which makes it a prefix test: the address
// must begin with the loopback host and a port separator.
bool RtmpUrl(const Json::Value& value) {
  return value.isString() && value.asString().size() <= kMaxText &&
         value.asString().rfind("rtmp://127.0.0.1:", 0) == 0;
}

// These texts are the keys the host passes in, compared exactly and with case.
const char* kMic = "\\audio\\mic";
const char* kPlayer = "\\audio\\player";
const char* kAccompany = "\\audio\\accompany";
const char* kCamera = "\\video\\camera";
const char* kRemoteVideo = "\\video\\remote_video";

}  // namespace

class Context;

// The sink for decoded remote frames. Receivers call Deliver on their own threads, while the host
// sets the callback, the format and the selection from others, hence the mutex and the atomics.
class RemoteVideoDevice final : public AVRemoteVideoDevice {
 public:
  std::string GetId() override { return kRemoteVideo; }
  std::string GetType() override { return kRemoteVideo; }
  std::string GetName() override { return "remote video"; }
  // Only the format is used, and anything other than I420 becomes RGB24. A receiver learns of it
  // at its next SetVideo, when it is created or when views are requested, so set it before asking
  // for views.
  void SetPreviewParam(const std::string& device_id, uint32_t width, uint32_t height, ColorFormat format) override {
    format_.store(format == COLOR_FORMAT_I420 ? COLOR_FORMAT_I420 : COLOR_FORMAT_RGB24);
  }
  // Waits for a frame callback that is running, so the old callback and context are out of use
  // once this returns. For the same reason the callback must not call this method itself.
  void SetFrameDataCallback(VideoFrameCallback callback, void* context) override {
    std::lock_guard<std::mutex> hold(lock_);
    callback_ = callback;
    context_ = context;
  }
  // Frames are dropped while no callback is set or the device is not selected. The lock stays held
  // during the callback, so frames of several receivers arrive one at a time.
  void Deliver(VideoFrame* frame) {
    std::lock_guard<std::mutex> hold(lock_);
    if (callback_ && selected_.load())
      callback_(frame, context_);
  }
  ColorFormat format() const { return static_cast<ColorFormat>(format_.load()); }
  std::atomic<bool> selected_{false};

 private:
  std::mutex lock_;
  VideoFrameCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::atomic<int> format_{COLOR_FORMAT_RGB24};
};

// One class serves both managers. With video_ set it answers only for the remote video device and
// refuses audio selection with 1301; without it, selection goes on to the context's microphone and
// loudspeaker.
class DeviceMgr final : public AVDeviceMgr, private IDeviceListListener {
 public:
  DeviceMgr(Context* context, bool video) : context_(context), video_(video) {}
  ~DeviceMgr() override { Detach(); }
  int GetSelectedDeviceList(const std::string& type, std::vector<std::pair<std::string, std::string>>* list) override;
  int SelectInputDevice(const std::string& device_id, bool select) override;
  int SelectOutputDevice(const std::string& device_id, bool select) override;
  AVDevice* GetDeviceByType(const std::string& type) override {
    return video_ && type == kRemoteVideo ? &remote_ : nullptr;
  }
  int SelectDevice(const std::string& type, bool select) override {
    if (!video_ || type != kRemoteVideo)
      return AV_ERR_DEVICE_NOT_EXIST;
    remote_.selected_.store(select);
    return AV_OK;
  }
  void SetDeviceOperationCallback(DeviceOperationCallback callback, void* context) override {
    std::lock_guard<std::mutex> hold(lock_);
    operation_ = callback;
    operationContext_ = context;
  }
  // The first change or detect callback also subscribes to the device registry. Passing null
  // clears the callback but keeps the subscription, which ends in Detach.
  void SetDeviceChangeCallback(DeviceChangeCallback callback, void* context) override {
    std::lock_guard<std::mutex> hold(lock_);
    change_ = callback;
    changeContext_ = context;
    Attach();
  }
  void SetDeviceDetectNotify(DeviceDetectCallback callback, void* context) override {
    std::lock_guard<std::mutex> hold(lock_);
    detect_ = callback;
    detectContext_ = context;
    Attach();
  }
  RemoteVideoDevice& remote() { return remote_; }
  void Operation(int operation, const std::string& id, int result);
  // The flag is cleared under the lock and the registry called after it, so repeated calls, as
  // from ClearCallbacks and then the destructor, remove the listener once.
  void Detach() {
    bool was = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      was = attached_;
      attached_ = false;
    }
    if (was)
      CAudioDevices::Instance().RemoveListener(this);
  }
  // Detaches first, so no new list change is queued. Work already queued still runs, but finds
  // null callbacks and does nothing.
  void ClearCallbacks() {
    Detach();
    std::lock_guard<std::mutex> hold(lock_);
    operation_ = nullptr;
    change_ = nullptr;
    detect_ = nullptr;
  }

 private:
  // The caller holds lock_; the flag keeps a second callback from adding the listener twice.
  void Attach() {
    if (!attached_) {
      attached_ = true;
      CAudioDevices::Instance().AddListener(this);
    }
  }
  void OnDeviceListChanged() override;

  Context* context_;
  bool video_;
  std::mutex lock_;
  bool attached_ = false;
  DeviceOperationCallback operation_ = nullptr;
  void* operationContext_ = nullptr;
  DeviceChangeCallback change_ = nullptr;
  void* changeContext_ = nullptr;
  DeviceDetectCallback detect_ = nullptr;
  void* detectContext_ = nullptr;
  RemoteVideoDevice remote_;
};

// Holds the host's audio callbacks, volumes and ear-back switch. The audio thread reads the
// volumes and the switch as atomics, so changing them never waits for a tick.
class AudioCtrl final : public AVAudioCtrl {
 public:
  explicit AudioCtrl(Context* context) : context_(context) {
    for (auto& v : volume_)
      v.store(1.0f);
  }
  int SetAudioDataFormat(AudioDataSourceType type, const AudioFrameDesc& desc) override {
    if (type < 0 || type >= AUDIO_DATA_SOURCE_END)
      return AV_ERR_INVALID_ARGUMENT;
    // One format is carried: 44100 Hz, 2 channels, 16 bits.
    return desc.sample_rate == 44100 && desc.channel_num == 2 && desc.bits == 16 ? AV_OK : AV_ERR_INVALID_ARGUMENT;
  }
  // Volumes are factors from 0 to 4, where 1 leaves the samples as they are. The test is written
  // as a negated range so that NaN, which fails both comparisons, is refused too.
  int SetAudioDataVolume(AudioDataSourceType type, float volume) override {
    if (type < 0 || type >= AUDIO_DATA_SOURCE_END || !(volume >= 0.0f && volume <= 4.0f))
      return AV_ERR_INVALID_ARGUMENT;
    volume_[type].store(volume);
    return AV_OK;
  }
  // One callback per kind: a second registration replaces the first. As a tick holds this lock
  // while it runs callbacks, an audio callback must not register or unregister.
  int RegistAudioDataCallback(AudioDataSourceType type, AudioDataCallback callback, void* context) override {
    if (type < 0 || type >= AUDIO_DATA_SOURCE_END || !callback)
      return AV_ERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> hold(callbacks_);
    entries_[type] = {callback, context};
    return AV_OK;
  }
  int UnregistAudioDataCallback(AudioDataSourceType type) override {
    if (type < 0 || type >= AUDIO_DATA_SOURCE_END)
      return AV_ERR_INVALID_ARGUMENT;
    // Taken while a tick runs its callbacks: after this returns the callback is not called any more.
    std::lock_guard<std::mutex> hold(callbacks_);
    entries_[type] = {};
    return AV_OK;
  }
  std::string GetQualityTips() override;
  bool EnableEarBack(bool enable) override {
    earBack_.store(enable);
    return true;
  }

  struct Entry {
    AudioDataCallback callback = nullptr;
    void* context = nullptr;
  };
  // The audio thread, callbacks_ held.
  void Run(AudioDataSourceType type, int16_t* samples, AudioFrame* frame) {
    // The callback gets the mixer's own buffer and may change the samples in place, and later
    // steps of the tick use the result. The frame object is shared by all kinds, so its data
    // pointer holds only during the call.
    const Entry& entry = entries_[type];
    if (!entry.callback)
      return;
    frame->data = reinterpret_cast<uint8_t*>(samples);
    frame->data_size = kFrameValues * sizeof(int16_t);
    frame->desc.src_type = type;
    entry.callback(frame, type, entry.context);
  }
  float volume(int type) const { return volume_[type].load(); }
  bool earBack() const { return earBack_.load(); }
  // Guards entries_, and also keeps receivers and the publisher alive during a tick: whoever takes
  // them away locks this first. An audio callback must therefore not leave the room or stop the
  // context.
  std::mutex callbacks_;
  void ClearCallbacks() {
    std::lock_guard<std::mutex> hold(callbacks_);
    for (auto& e : entries_)
      e = {};
  }

 private:
  Context* context_;
  Entry entries_[AUDIO_DATA_SOURCE_END];
  std::atomic<float> volume_[AUDIO_DATA_SOURCE_END];
  std::atomic<bool> earBack_{false};
};

// Video settings and listeners are atomics because the host sets them while the publisher's thread
// reads them. Setting a listener to null does not wait for a call in progress; stopping the
// publisher does.
class VideoCtrl final : public AVVideoCtrl {
 public:
  explicit VideoCtrl(Context* context) : context_(context) {}
  void SetPreprocessListener(PreprocessListener* listener) override { preprocess_.store(listener); }
  void SetPreviewListener(PreviewListener* listener) override { preview_.store(listener); }
  void SetEventListener(EventListener* listener) override { events_.store(listener); }
  int SetLocalPreviewFormat(ColorFormat format) override {
    if (format != COLOR_FORMAT_I420 && format != COLOR_FORMAT_RGB24)
      return AV_ERR_INVALID_ARGUMENT;
    previewFormat_.store(format);
    return AV_OK;
  }
  int EnableExternalCapture(bool enable) override {
    external_.store(enable);
    return AV_OK;
  }
  std::string GetQualityTips() override;
  int FillExternalCaptureFrame(const VideoFrame& frame) override;
  // The publisher's thread: the preprocess listener may change the picture, the preview listener sees it in
  // the local preview format.
  void OnLocalPicture(VideoFrame* picture);

 private:
  Context* context_;
  std::atomic<int> previewFormat_{COLOR_FORMAT_RGB24};
  // Kept between pictures so that its memory can be reused. Only OnLocalPicture touches it, on the
  // publisher's thread, so it has no lock.
  std::vector<uint8_t> preview_rgb_;
  std::atomic<PreprocessListener*> preprocess_{nullptr};
  std::atomic<PreviewListener*> preview_{nullptr};
  std::atomic<EventListener*> events_{nullptr};
  std::atomic<bool> external_{false};
};

// Holds no state of its own: each call goes to the context, which owns members and streams, so one
// Room object serves one room after another.
class Room final : public AVRoomMulti {
 public:
  explicit Room(Context* context) : context_(context) {}
  std::string GetQualityTips() override;
  int RequestViewList(const std::vector<std::string>& identifiers, const std::vector<View>& views,
                      RequestViewListCompleteCallback callback, void* context) override;
  uint64_t GetStreamTime(const std::string& identifier) override;

 private:
  Context* context_;
};

// Owns the link, the controls and the streams, and keeps the room state. The controls point back
// to it and live inside it, so pointers the host got from the getters end with the context.
class Context final : public AVContext {
 public:
  Context()
      : link_([this](const Json::Value& push) { OnPush(push); }, [this] { OnLoss(); }),
        audioCtrl_(this),
        videoCtrl_(this),
        room_(this),
        audioMgr_(this, false),
        videoMgr_(this, true) {}
  // Stop must run before the members are destroyed: rings and sinks are declared after the streams
  // that use them and so go first, and a thread still joinable at destruction would end the
  // process.
  ~Context() override { Stop(); }

  int Start(const StartParam& param, AVCallback* callback) override;
  // These getters return null until the start has succeeded and again after Stop, so the host has
  // to fetch the controls after the start's completion.
  AVAudioCtrl* GetAudioCtrl() override { return started_.load() ? &audioCtrl_ : nullptr; }
  AVVideoCtrl* GetVideoCtrl() override { return started_.load() ? &videoCtrl_ : nullptr; }
  AVRoomMulti* GetRoom() override { return started_.load() ? &room_ : nullptr; }
  AVDeviceMgr* GetAudioDeviceMgr() override { return started_.load() ? &audioMgr_ : nullptr; }
  AVDeviceMgr* GetVideoDeviceMgr() override { return started_.load() ? &videoMgr_ : nullptr; }
  void SetAVEventHandler(AVEventHandler* handler) override { eventHandler_.store(handler); }
  int EnterRoom(AVRoomMulti::Delegate* delegate, const EnterRoomParam& param) override;
  int ExitRoom() override;
  int Stop() override;
  void Destroy() override { delete this; }

  // What the parts need of each other.
  livesig::SignalLink& link() { return link_; }
  std::string Quality();
  int RequestViews(const std::vector<std::string>& identifiers, const std::vector<View>& views,
                   AVRoomMulti::RequestViewListCompleteCallback callback, void* context);
  uint64_t StreamTime(const std::string& identifier);
  int SendFrame(const VideoFrame& frame);
  int OpenMic(const std::string& id, bool open);
  int OpenSpeaker(const std::string& id, bool open);
  int OpenAudioDevice(DeviceKind kind, const std::string& id, bool open);
  void PostToCallbacks(std::function<void()> work) { link_.Post(std::move(work)); }
  bool InRoom() {
    std::lock_guard<std::mutex> hold(lock_);
    return roomState_ == RoomState::kIn;
  }

 private:
  // Normally kOut, kEntering, kIn, kExiting and back to kOut. Stop and a lost link go to kOut from
  // any state, so reply handlers check that the state is still the one they were sent in.
  enum class RoomState { kOut, kEntering, kIn, kExiting };
  // What is known of one remote endpoint. The receiver is null until the service has given its
  // address, and becomes null again when the endpoint sends neither sound nor picture.
  struct Member {
    bool audio = false;
    bool video = false;
    bool viewed = false;
    std::string url;
    std::unique_ptr<Receiver> receiver;
  };

  void OnPush(const Json::Value& push);
  void OnLoss();
  // Stops every thread of the media (lock_ not held); returns after their callbacks have returned.
  void StopMedia();
  void StartAudioThread();
  void AudioLoop();
  void EnsureReceiver(const std::string& identifier);
  void OnRemoteFrame(VideoFrame* frame) { videoMgr_.remote().Deliver(frame); }
  AVRoomMulti::Delegate* delegate() { return delegate_.load(); }

  livesig::SignalLink link_;
  AudioCtrl audioCtrl_;
  VideoCtrl videoCtrl_;
  Room room_;
  DeviceMgr audioMgr_;
  DeviceMgr videoMgr_;
  std::atomic<AVEventHandler*> eventHandler_{nullptr};
  std::atomic<AVRoomMulti::Delegate*> delegate_{nullptr};
  std::atomic<bool> started_{false};

  // Guards the room state, members_, publisher_, viewsWanted_ and param_. Hold it briefly: a tick
  // that finds it taken goes on without receivers and publisher.
  std::mutex lock_;
  bool starting_ = false;
  StartParam param_;
  RoomState roomState_ = RoomState::kOut;
  uint64_t rights_ = 0;
  std::string publishUrl_;
  std::map<std::string, Member> members_;
  std::unique_ptr<Publisher> publisher_;
  // The endpoints of the latest view request. It is kept so that a receiver created later starts
  // with the right video setting.
  std::set<std::string> viewsWanted_;

  // The audio thread and its devices.
  friend class DeviceMgr;
  friend class AudioCtrl;
  std::thread audioThread_;
  std::atomic<bool> audioStop_{false};
  std::mutex deviceLock_;
  std::unique_ptr<IAudioStream> mic_;
  std::unique_ptr<IAudioStream> speaker_;
  // Each ring is given 20 times what one tick reads or writes, which is 200 ms at a tick every 10
  // ms. They separate the devices' pace from the audio thread's.
  SampleRing micRing_{kFrameValues * 20};
  SampleRing speakerRing_{kFrameValues * 20};
  std::atomic<uint64_t> ticks_{0};
  std::atomic<uint64_t> lateTicks_{0};

  // The device counts frames, the ring single values: 441 stereo frames are 882 values.
  struct MicSink final : IAudioSink {
    explicit MicSink(SampleRing* ring) : ring(ring) {}
    void OnCapture(const int16_t* samples, int frames, unsigned epoch) override {
      ring->Write(samples, static_cast<size_t>(frames) * kChannels);
    }
    SampleRing* ring;
  } micSink_{&micRing_};
  // When the ring cannot supply the whole request the device gets silence, since the buffer would
  // otherwise keep whatever was in it.
  struct SpeakerSource final : IAudioSource {
    explicit SpeakerSource(SampleRing* ring) : ring(ring) {}
    void OnRender(int16_t* samples, int frames) override {
      size_t count = static_cast<size_t>(frames) * kChannels;
      if (!ring->Read(samples, count))
        memset(samples, 0, count * sizeof(int16_t));
    }
    SampleRing* ring;
  } speakerSource_{&speakerRing_};
};

// ---- context ----------------------------------------------------------------------------------------------------

int Context::Start(const StartParam& param, AVCallback* callback) {
  // Errors found here come back as the return value and the callback is never called. After AV_OK
  // the result comes through OnComplete.
  if (!callback || param.identifier.empty() || param.identifier.size() > 256)
    return AV_ERR_INVALID_ARGUMENT;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // One start at a time, and none while started. The flag is set under the same lock, so two
    // threads cannot both pass.
    if (starting_ || started_.load())
      return AV_ERR_BUSY;
    starting_ = true;
    param_ = param;
  }
  livesig::LiveSettings settings;
  // Missing settings do not end the start here: the request below is still made, so the outcome
  // takes the same way through the reply handler.
  if (livesig::ReadLiveSettings(&settings)) {
    Log().SetFolder(settings.logDir);
    if (!link_.IsOpen())
      link_.Open(settings);
  } else {
    Log().Write("no live settings: the start fails with a network failure");
  }
  Log().Write("Start(app_id=%d, identifier=%s)", param.sdk_app_id, param.identifier.c_str());
  Json::Value args;
  args["app_id"] = param.sdk_app_id;
  args["account_type"] = param.account_type;
  args["identifier"] = param.identifier;
  // Holds the callback object until the reply handler has finished with it; the matching Release
  // comes after OnComplete.
  callback->AddRef();
  link_.Request("av_start", args, [this, callback](int code, const Json::Value&) {
    code = MapCode(code);
    {
      std::lock_guard<std::mutex> hold(lock_);
      starting_ = false;
      // Set before OnComplete, so the host can fetch the controls and enter a room from within its
      // completion.
      if (code == AV_OK)
        started_.store(true);
    }
    if (code == AV_OK)
      StartAudioThread();
    Log().Write("Start result %d", code);
    callback->OnComplete(code);
    callback->Release();
  });
  return AV_OK;
}

int Context::EnterRoom(AVRoomMulti::Delegate* delegate, const EnterRoomParam& param) {
  // The delegate is kept as a plain pointer until Stop, so it must outlive the room and the calls
  // that end it.
  if (!delegate)
    return AV_ERR_INVALID_ARGUMENT;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_.load())
      return AV_ERR_NOT_STARTED;
    if (roomState_ == RoomState::kIn || roomState_ == RoomState::kEntering)
      return AV_ERR_ALREADY_EXISTS;
    if (roomState_ == RoomState::kExiting)
      return AV_ERR_BUSY;
    // State, rights and delegate are set together before the request goes out, because the reply
    // handler reads all three.
    roomState_ = RoomState::kEntering;
    rights_ = param.auth_bits;
    delegate_.store(delegate);
  }
  Log().Write("EnterRoom(relation_id=%u, rights=%llu)", param.relation_id,
              static_cast<unsigned long long>(param.auth_bits));
  Json::Value args;
  args["relation_id"] = param.relation_id;
  args["rights"] = static_cast<Json::UInt64>(param.auth_bits);
  link_.Request("av_enter", args, [this](int code, const Json::Value& reply) {
    code = MapCode(code);
    std::vector<std::string> present, withAudio, withVideo;
    if (code == AV_OK) {
      const Json::Value& members = reply["members"];
      const Json::Value& url = reply["publish_url"];
      // The reply is checked in full before any state changes. More than 64 members, a member with
      // a wrong field or an unfit address turns the entry into 1001. An empty address is allowed
      // and means there is nothing to publish to.
      if (!members.isArray() || members.size() > kMaxMembers || !url.isString() ||
          (!url.asString().empty() && !RtmpUrl(url)))
        code = AV_ERR_FAILED;
      for (Json::ArrayIndex i = 0; code == AV_OK && i < members.size(); ++i) {
        const Json::Value& m = members[i];
        if (!m.isObject() || !PlainText(m["identifier"]) || !m["audio"].isBool() || !m["video"].isBool()) {
          code = AV_ERR_FAILED;
          break;
        }
        std::string id = m["identifier"].asString();
        present.push_back(id);
        if (m["audio"].asBool())
          withAudio.push_back(id);
        if (m["video"].asBool())
          withVideo.push_back(id);
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      // An exit, a stop or a lost link may have come before the reply; then the entry is dropped
      // without OnEnterRoomComplete.
      if (roomState_ != RoomState::kEntering)
        return;  // stopped meanwhile
      roomState_ = code == AV_OK ? RoomState::kIn : RoomState::kOut;
      if (code == AV_OK) {
        members_.clear();
        // The bare index creates the entry with its default values, so members that send nothing
        // are known as well.
        for (auto& id : present)
          members_[id];
        for (auto& id : withAudio)
          members_[id].audio = true;
        for (auto& id : withVideo)
          members_[id].video = true;
        publishUrl_ = reply["publish_url"].asString();
        // A publisher needs an address and at least one send right. Rights 170 have neither bit 4
        // nor bit 16 (170 & 20 is 0), so such a member only receives; 255 & 20 is 20 and
        // publishes.
        if (!publishUrl_.empty() && (rights_ & (AUTH_BITS_SEND_AUDIO | AUTH_BITS_SEND_VIDEO))) {
          publisher_ = std::make_unique<Publisher>(
              publishUrl_, [this](int failure) { Log().Write("the local stream failed (%d)", failure); },
              [this](VideoFrame* picture) { videoCtrl_.OnLocalPicture(picture); });
          publisher_->Start();
        }
      }
    }
    Log().Write("EnterRoom result %d", code);
    // The delegate is called with lock_ released, because it may call back into the context, for
    // instance to request views.
    AVRoomMulti::Delegate* d = this->delegate();
    if (d)
      d->OnEnterRoomComplete(code);
    if (code != AV_OK || !d)
      return;
    // The room's current state first, as endpoint events.
    if (!present.empty())
      d->OnEndpointsUpdateInfo(EVENT_ID_ENDPOINT_ENTER, present);
    if (!withVideo.empty())
      d->OnEndpointsUpdateInfo(EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO, withVideo);
    if (!withAudio.empty())
      d->OnEndpointsUpdateInfo(EVENT_ID_ENDPOINT_HAS_AUDIO, withAudio);
    // Only endpoints with sound get a receiver at once. One that sends only video gets its
    // receiver when the host asks for its view.
    for (auto& id : withAudio)
      EnsureReceiver(id);
  });
  return AV_OK;
}

// Also ends an entry still under way: its reply then finds another state and does nothing.
int Context::ExitRoom() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (roomState_ != RoomState::kIn && roomState_ != RoomState::kEntering)
      return AV_ERR_NOT_STARTED;
    // The state changes before the streams stop, so a late address reply or push cannot add a
    // receiver after StopMedia has emptied the list.
    roomState_ = RoomState::kExiting;
  }
  Log().Write("ExitRoom()");
  StopMedia();
  link_.Request("av_exit", Json::Value(Json::objectValue), [this](int code, const Json::Value&) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A lost link or a Stop has already closed the room, so no exit completion follows.
      // Otherwise the room counts as left whatever code the service returned.
      if (roomState_ != RoomState::kExiting)
        return;
      roomState_ = RoomState::kOut;
    }
    if (AVRoomMulti::Delegate* d = this->delegate())
      d->OnExitRoomComplete();
  });
  return AV_OK;
}

// The order matters: state first, so nothing new starts; then streams, audio thread and devices;
// then the link, whose queued work may still use the callbacks; the remaining pointers last. A
// call from an audio callback would wait for its own thread.
int Context::Stop() {
  Log().Write("Stop()");
  bool inRoom;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A room in kExiting is not counted, as ExitRoom makes its own request.
    inRoom = roomState_ == RoomState::kIn || roomState_ == RoomState::kEntering;
    roomState_ = RoomState::kOut;
    started_.store(false);
    starting_ = false;
  }
  StopMedia();
  // The streams are already gone, so the thread's last ticks mix without them. The join waits for
  // the tick in progress, about 10 ms when it is on time.
  audioStop_.store(true);
  if (audioThread_.joinable())
    audioThread_.join();
  {
    std::lock_guard<std::mutex> hold(deviceLock_);
    mic_.reset();
    speaker_.reset();
  }
  // The device registry tells the managers nothing more from here on (and queues nothing more for them).
  audioMgr_.ClearCallbacks();
  videoMgr_.ClearCallbacks();
  if (inRoom)
    link_.Request("av_stop", Json::Value(Json::objectValue), [](int, const Json::Value&) {});
  // Everything queued runs before Close returns; nothing is called afterwards.
  link_.Close();
  audioCtrl_.ClearCallbacks();
  videoCtrl_.SetPreprocessListener(nullptr);
  videoCtrl_.SetPreviewListener(nullptr);
  videoCtrl_.SetEventListener(nullptr);
  // Cleared only after Close, because work that Close lets finish may still read the delegate.
  delegate_.store(nullptr);
  eventHandler_.store(nullptr);
  return AV_OK;
}

// Takes the streams out under both locks but stops them with none held: Stop waits for callbacks
// in progress, and a frame callback that asks for the stream time needs lock_, so holding it here
// could block both for good. With nothing to stop it does nothing.
void Context::StopMedia() {
  std::unique_ptr<Publisher> publisher;
  std::map<std::string, Member> members;
  {
    std::lock_guard<std::mutex> calls(audioCtrl_.callbacks_);
    std::lock_guard<std::mutex> hold(lock_);
    publisher.swap(publisher_);
    members.swap(members_);
    viewsWanted_.clear();
  }
  if (publisher)
    publisher->Stop();
  for (auto& [id, member] : members)
    if (member.receiver)
      member.receiver->Stop();
}

void Context::OnPush(const Json::Value& push) {
  int event = 0;
  std::vector<std::string> list;
  // A push that cannot be read changes no state and is not passed on.
  if (!livesig::ReadEndpointEvent(push, &event, &list)) {
    Log().Write("a bad push was ignored");
    return;
  }
  std::vector<std::unique_ptr<Receiver>> stopped;
  {
    std::lock_guard<std::mutex> calls(audioCtrl_.callbacks_);  // see AudioLoop
    std::lock_guard<std::mutex> hold(lock_);
    if (roomState_ != RoomState::kIn)
      return;
    for (auto& id : list) {
      // Creates the entry when the endpoint is not known yet, so a media event that comes before
      // its enter event is not lost.
      Member& m = members_[id];
      if (event == EVENT_ID_ENDPOINT_HAS_AUDIO)
        m.audio = true;
      if (event == EVENT_ID_ENDPOINT_NO_AUDIO)
        m.audio = false;
      if (event == EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO)
        m.video = true;
      if (event == EVENT_ID_ENDPOINT_NO_CAMERA_VIDEO)
        m.video = false;
      // Without sound and picture the receiver has nothing to fetch. The move leaves the pointer
      // null, so an exit event in the same pass does not add it a second time.
      if (!m.audio && !m.video && m.receiver)
        stopped.push_back(std::move(m.receiver));
      if (event == EVENT_ID_ENDPOINT_EXIT) {
        if (m.receiver)
          stopped.push_back(std::move(m.receiver));
        members_.erase(id);
      }
    }
  }
  // Stopped outside the locks, as in StopMedia, and before the delegate hears of the event, so no
  // frame of an endpoint follows the news that it left.
  for (auto& r : stopped)
    r->Stop();
  if (AVRoomMulti::Delegate* d = this->delegate())
    d->OnEndpointsUpdateInfo(event, list);
  if (event == EVENT_ID_ENDPOINT_HAS_AUDIO || event == EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO)
    for (auto& id : list)
      EnsureReceiver(id);
}

void Context::OnLoss() {
  bool wasInRoom;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // An entry or exit under way counts as well: its reply will find kOut and stay silent, so the
    // disconnect is the one event the host gets.
    wasInRoom = roomState_ != RoomState::kOut;
    roomState_ = RoomState::kOut;
  }
  Log().Write("the signalling was lost");
  StopMedia();
  if (wasInRoom)
    if (AVRoomMulti::Delegate* d = this->delegate())
      d->OnRoomDisconnect(AV_ERR_NETWORK);
}

// A receiver for an endpoint that sends: its address comes from the service with this member's token.
void Context::EnsureReceiver(const std::string& identifier) {
  {
    // A first check that saves a request: not in the room, member gone, receiver present, no
    // receive right, or the user's own identifier. With rights 170 the test 170 & 40 gives 40, so
    // receiving is allowed.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = members_.find(identifier);
    if (roomState_ != RoomState::kIn || found == members_.end() || found->second.receiver ||
        !(rights_ & (AUTH_BITS_RECV_AUDIO | AUTH_BITS_RECV_VIDEO)) || identifier == param_.identifier)
      return;
  }
  Json::Value args;
  args["identifiers"].append(identifier);
  link_.Request("av_views", args, [this, identifier](int code, const Json::Value& reply) {
    const Json::Value& views = reply["views"];
    // The list must hold exactly one entry, and the size is tested before that entry is read. The
    // identifier has to match the one asked for, so a stream is never filed under another member.
    if (MapCode(code) != AV_OK || !views.isArray() || views.size() != 1 || !RtmpUrl(views[0]["url"]) ||
        views[0]["identifier"].asString() != identifier)
      return;
    // Checked again because the room may have changed while the request was under way. Two
    // requests for one member can also overlap; the second reply finds the receiver and leaves it.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = members_.find(identifier);
    if (roomState_ != RoomState::kIn || found == members_.end() || found->second.receiver)
      return;
    Member& m = found->second;
    m.url = views[0]["url"].asString();
    m.receiver = std::make_unique<Receiver>(identifier, m.url, [this](VideoFrame* frame) { OnRemoteFrame(frame); });
    // Set before Start, so the receiver decodes video, or leaves it out, in the right format from
    // its first data.
    m.receiver->SetVideo(viewsWanted_.count(identifier) > 0, videoMgr_.remote().format());
    m.receiver->Start();
  });
}

int Context::RequestViews(const std::vector<std::string>& identifiers, const std::vector<View>& views,
                          AVRoomMulti::RequestViewListCompleteCallback callback, void* context) {
  // The two lists go in pairs and must have equal length. An empty list is refused, so it cannot
  // be used to switch off all views.
  if (identifiers.empty() || identifiers.size() != views.size() || identifiers.size() > kMaxMembers)
    return AV_ERR_INVALID_ARGUMENT;
  std::vector<std::string> started;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (roomState_ != RoomState::kIn)
      return AV_ERR_NOT_STARTED;
    // Replaces the earlier request and does not add to it: after a and b, asking for c alone turns
    // the video of a and b off.
    viewsWanted_ = std::set<std::string>(identifiers.begin(), identifiers.end());
    for (auto& [id, member] : members_) {
      bool wanted = viewsWanted_.count(id) > 0;
      if (member.receiver)
        member.receiver->SetVideo(wanted, videoMgr_.remote().format());
      // Only endpoints already known to send camera video are reported as started.
      if (wanted && member.video)
        started.push_back(id);
    }
  }
  // Posted so that the host is called on the callback thread with no lock held. The lists are
  // copied into the work, since the caller's may be gone by then.
  PostToCallbacks([this, identifiers, views, callback, context, started] {
    if (callback)
      callback(identifiers, views, AV_OK, context);
    if (!started.empty())
      if (AVRoomMulti::Delegate* d = this->delegate())
        d->OnCameraVideoOfIdentifiers(started);
  });
  // For wanted endpoints without a receiver, such as those that sent only video when the room was
  // entered.
  for (auto& id : identifiers)
    EnsureReceiver(id);
  return AV_OK;
}

uint64_t Context::StreamTime(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(lock_);
  // An empty identifier means the local stream, as does the user's own. The answer is 0 while the
  // stream in question does not exist.
  if (identifier.empty() || identifier == param_.identifier)
    return publisher_ ? publisher_->StreamTime() : 0;
  auto found = members_.find(identifier);
  return found != members_.end() && found->second.receiver ? found->second.receiver->StreamTime() : 0;
}

int Context::SendFrame(const VideoFrame& frame) {
  // The check needs no shared state, so it runs before the lock. It makes sure the buffer holds
  // the whole picture: 640 x 480 in I420 needs 460800 bytes, in RGB24 921600.
  if (!CheckExternalFrame(frame))
    return AV_ERR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> hold(lock_);
  if (roomState_ != RoomState::kIn || !publisher_ || !(rights_ & AUTH_BITS_SEND_VIDEO))
    return AV_ERR_NOT_STARTED;
  // Pushed with lock_ held, so StopMedia cannot take the publisher away during the call.
  publisher_->PushVideo(frame);
  return AV_OK;
}

std::string Context::Quality() {
  std::lock_guard<std::mutex> hold(lock_);
  char text[256];
  snprintf(text, sizeof(text), "round trip %llu ms, %zu members, audio ticks %llu, %llu late",
           static_cast<unsigned long long>(link_.RoundTripMs()), members_.size(),
           static_cast<unsigned long long>(ticks_.load()), static_cast<unsigned long long>(lateTicks_.load()));
  std::string out = text;
  if (publisher_)
    out += "; " + publisher_->Quality();
  for (auto& [id, member] : members_)
    if (member.receiver)
      out += "; " + member.receiver->Quality();
  return out;
}

// ---- the audio thread ------------------------------------------------------------------------------------------

void Context::StartAudioThread() {
  // A thread object that is still joinable means the loop was started and not yet joined;
  // replacing it would end the process.
  if (audioThread_.joinable())
    return;
  audioStop_.store(false);
  audioThread_ = std::thread([this] { AudioLoop(); });
}

namespace {

// Limits a sum to the 16-bit range, because a plain cast would not: 30000 + 10000 becomes 32767.
// Fractions are cut towards zero.
inline int16_t Clip(float v) {
  return static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, v)));
}

}  // namespace

void Context::AudioLoop() {
  // Every buffer is made here, before the first tick; a tick allocates nothing.
  std::vector<int16_t> mic(kFrameValues), voice(kFrameValues), mixSend(kFrameValues), send(kFrameValues);
  std::vector<int16_t> mixPlay(kFrameValues), playMix(kFrameValues), play(kFrameValues), one(kFrameValues);
  std::vector<Receiver*> receivers;
  receivers.reserve(kMaxMembers);
  AudioFrame frame;
  frame.identifier.reserve(64);
  auto next = std::chrono::steady_clock::now();
  while (!audioStop_.load()) {
    // Counts from the planned time, not from the moment of waking, so small delays do not add up.
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    auto now = std::chrono::steady_clock::now();
    // A tick planned for 100 ms that wakes at 125 ms counts as late; those planned for 110 and 120
    // ms then run without sleeping.
    if (now > next + std::chrono::milliseconds(20))
      lateTicks_.fetch_add(1);
    // A late tick is made up by the next ones at once (the microphone's ring holds what came meanwhile), so the
    // sent sound keeps its length; only a stall past a second is given up.
    if (now > next + std::chrono::seconds(1))
      next = now;
    ticks_.fetch_add(1);
    // Less than a full frame in the ring, or no open microphone, gives silence for this tick.
    if (!micRing_.Read(mic.data(), kFrameValues))
      std::fill(mic.begin(), mic.end(), 0);
    std::fill(mixSend.begin(), mixSend.end(), 0);
    std::fill(playMix.begin(), playMix.end(), 0);
    std::fill(mixPlay.begin(), mixPlay.end(), 0);
    // The callbacks' lock first: StopMedia takes it too before it takes the receivers and the publisher away, so
    // what is gathered here lives until this tick ends. The room's lock is only tried (never waited for).
    std::lock_guard<std::mutex> calls(audioCtrl_.callbacks_);
    Publisher* publisher = nullptr;
    receivers.clear();
    {
      // Waiting here would stall the sound whenever another thread holds lock_. A tick that does
      // not get it has no remote sound and pushes nothing to the publisher.
      std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
      if (hold.owns_lock()) {
        for (auto& [id, member] : members_)
          if (member.receiver && receivers.size() < kMaxMembers)
            receivers.push_back(member.receiver.get());
        publisher = publisher_.get();
      }
    }
    for (Receiver* r : receivers) {
      r->ReadAudio(one.data());
      // Each receiver is added and clipped in turn, so the order counts at the limits: 30000,
      // 10000 and -5000 give 32767 and then 27767, not 35000 clipped at the end.
      for (int i = 0; i < kFrameValues; ++i)
        mixPlay[i] = Clip(float(mixPlay[i]) + one[i]);
    }
    // Copied before the callbacks run, so a kind 5 callback that changes its samples does not
    // alter what is sent; only kind 6 works on the sent copy.
    std::copy(mic.begin(), mic.end(), voice.begin());
    audioCtrl_.Run(AUDIO_DATA_SOURCE_MIC, mic.data(), &frame);
    audioCtrl_.Run(AUDIO_DATA_SOURCE_VOICEDISPOSE, voice.data(), &frame);
    // The buffer is zero when the callback gets it, so without a callback, or with one that writes
    // nothing, this part adds silence.
    audioCtrl_.Run(AUDIO_DATA_SOURCE_MIXTOSEND, mixSend.data(), &frame);
    const float vVoice = audioCtrl_.volume(AUDIO_DATA_SOURCE_VOICEDISPOSE);
    const float vMixSend = audioCtrl_.volume(AUDIO_DATA_SOURCE_MIXTOSEND);
    // With both volumes at 1, a voice sample of 20000 and a mixed-in one of 15000 give 35000,
    // clipped to 32767; at a mix volume of 0.5 the sum is 27500.
    for (int i = 0; i < kFrameValues; ++i)
      send[i] = Clip(vVoice * voice[i] + vMixSend * mixSend[i]);
    // Called before the send volume is applied, so the callback sees the mix at full level, and
    // its changes go out scaled.
    audioCtrl_.Run(AUDIO_DATA_SOURCE_SEND, send.data(), &frame);
    const float vSend = audioCtrl_.volume(AUDIO_DATA_SOURCE_SEND);
    // Skipped at exactly 1, where the samples would not change.
    if (vSend != 1.0f)
      for (int i = 0; i < kFrameValues; ++i)
        send[i] = Clip(vSend * send[i]);
    if (publisher)
      publisher->PushAudio(send.data());
    audioCtrl_.Run(AUDIO_DATA_SOURCE_MIXTOPLAY, mixPlay.data(), &frame);
    audioCtrl_.Run(AUDIO_DATA_SOURCE_PLAYMIX, playMix.data(), &frame);
    const float vMixPlay = audioCtrl_.volume(AUDIO_DATA_SOURCE_MIXTOPLAY);
    const float vPlayMix = audioCtrl_.volume(AUDIO_DATA_SOURCE_PLAYMIX);
    const bool earBack = audioCtrl_.earBack();
    // Ear-back uses the processed voice at its own volume, not the send mix, so the user does not
    // hear the kind 1 sound through it.
    for (int i = 0; i < kFrameValues; ++i)
      play[i] = Clip(vMixPlay * mixPlay[i] + vPlayMix * playMix[i] + (earBack ? vVoice * voice[i] : 0.0f));
    audioCtrl_.Run(AUDIO_DATA_SOURCE_PLAY, play.data(), &frame);
    const float vPlay = audioCtrl_.volume(AUDIO_DATA_SOURCE_PLAY);
    if (vPlay != 1.0f)
      for (int i = 0; i < kFrameValues; ++i)
        play[i] = Clip(vPlay * play[i]);
    speakerRing_.Write(play.data(), kFrameValues);
  }
}

// ---- devices ---------------------------------------------------------------------------------------------------

int DeviceMgr::GetSelectedDeviceList(const std::string& type, std::vector<std::pair<std::string, std::string>>* list) {
  // Found devices are added to the end of the caller's list, which is not emptied first. The
  // accompaniment is no real device: it is one fixed entry, returned without asking the registry.
  DeviceKind kind;
  if (type == kMic)
    kind = DeviceKind::kMicrophone;
  else if (type == kPlayer)
    kind = DeviceKind::kLoudspeaker;
  else if (type == kCamera)
    kind = DeviceKind::kCamera;
  else if (type == kAccompany) {
    list->emplace_back("accompany", "accompaniment");  // what the kind-1 and kind-3 callbacks give
    return AV_OK;
  } else
    return AV_ERR_DEVICE_NOT_EXIST;
  for (auto& [id, name] : CAudioDevices::Instance().List(kind))
    list->emplace_back(Narrow(id), Narrow(name));
  return AV_OK;
}

int DeviceMgr::SelectInputDevice(const std::string& device_id, bool select) {
  return video_ ? AV_ERR_DEVICE_NOT_EXIST : context_->OpenMic(device_id, select);
}

int DeviceMgr::SelectOutputDevice(const std::string& device_id, bool select) {
  return video_ ? AV_ERR_DEVICE_NOT_EXIST : context_->OpenSpeaker(device_id, select);
}

void DeviceMgr::Operation(int operation, const std::string& id, int result) {
  // Posted, so the host is called on the callback thread, after the device lock has been released.
  // The callback runs under this manager's lock_ and must not set callbacks on the same manager.
  context_->PostToCallbacks([this, operation, id, result] {
    std::lock_guard<std::mutex> hold(lock_);
    if (operation_)
      operation_(this, operation, id, result, operationContext_);
  });
}

void DeviceMgr::OnDeviceListChanged() {
  // Only queues the work, so the registry's thread does not wait for the host. Both callbacks are
  // told of the change; the detect callback gets zeros for its two numbers.
  context_->PostToCallbacks([this] {
    std::lock_guard<std::mutex> hold(lock_);
    if (change_)
      change_(this, changeContext_);
    if (detect_)
      detect_(this, 0, 0, detectContext_);
  });
}

int Context::OpenMic(const std::string& id, bool open) {
  return OpenAudioDevice(DeviceKind::kMicrophone, id, open);
}

int Context::OpenSpeaker(const std::string& id, bool open) {
  return OpenAudioDevice(DeviceKind::kLoudspeaker, id, open);
}

// Opens (or closes) the microphone or the loudspeaker; the result also goes to the operation callback.
int Context::OpenAudioDevice(DeviceKind kind, const std::string& id, bool open) {
  const bool mic = kind == DeviceKind::kMicrophone;
  const std::wstring wide = win::MultiByteToWide(id, 936);
  int result = AV_OK;
  {
    std::lock_guard<std::mutex> hold(deviceLock_);
    std::unique_ptr<IAudioStream>& slot = mic ? mic_ : speaker_;
    // The old stream is closed before the ring is cleared, so it cannot write stale sound into it
    // afterwards. This also means a close ends the current device whatever id is given, and a
    // failed open leaves none open.
    slot.reset();
    (mic ? micRing_ : speakerRing_).Clear();
    if (open) {
      std::unique_ptr<IAudioStream> stream;
      CAudioDevices& devices = CAudioDevices::Instance();
      HRESULT hr = mic ? devices.OpenMicrophone(wide, kFrameSamples, &micSink_, &stream)
                       : devices.OpenLoudspeaker(wide, kFrameSamples, &speakerSource_, &stream);
      // A failed call, a missing stream and a stream that does not start all give 1301. The local
      // pointer then frees what was opened, and the slot stays empty.
      if (FAILED(hr) || !stream || !stream->Start())
        result = AV_ERR_DEVICE_NOT_EXIST;
      else
        slot = std::move(stream);
    }
  }
  Log().Write("%s %s %s: %d", mic ? "microphone" : "loudspeaker", id.c_str(), open ? "open" : "close", result);
  // Reported with deviceLock_ released and for failures too, so the host gets the result both here
  // and as the return value.
  audioMgr_.Operation(open ? AVDeviceMgr::OPERATION_OPEN : AVDeviceMgr::OPERATION_CLOSE, id, result);
  return result;
}

// ---- the rest of the controls ----------------------------------------------------------------------------------

std::string AudioCtrl::GetQualityTips() {
  char text[160];
  snprintf(text, sizeof(text), "audio: 44100 Hz, 2 channels, ear-back %s", earBack_.load() ? "on" : "off");
  return text;
}

std::string VideoCtrl::GetQualityTips() {
  return "video: H.264 (x264 ultrafast, zerolatency), 25 fps";
}

void VideoCtrl::OnLocalPicture(VideoFrame* picture) {
  // Preprocessing comes first and works on the picture itself, so the preview shows its changes.
  if (PreprocessListener* listener = preprocess_.load())
    listener->OnFramePreprocess(picture);
  PreviewListener* listener = preview_.load();
  if (!listener)
    return;
  if (previewFormat_.load() == COLOR_FORMAT_I420) {
    listener->OnFrameReceive("", picture);
    return;
  }
  // Copies the description, identifier and time; the data pointer is replaced below, so the I420
  // picture is not altered by the conversion. If the conversion fails, this preview frame is left
  // out.
  VideoFrame rgb = *picture;
  if (!I420ToRgb(picture->data, int(picture->desc.width), int(picture->desc.height), &preview_rgb_))
    return;
  rgb.desc.color_format = COLOR_FORMAT_RGB24;
  rgb.data = preview_rgb_.data();
  rgb.data_size = static_cast<uint32_t>(preview_rgb_.size());
  listener->OnFrameReceive("", &rgb);
}

int VideoCtrl::FillExternalCaptureFrame(const VideoFrame& frame) {
  return context_->SendFrame(frame);
}

std::string Room::GetQualityTips() {
  return context_->Quality();
}

int Room::RequestViewList(const std::vector<std::string>& identifiers, const std::vector<View>& views,
                          RequestViewListCompleteCallback callback, void* context) {
  return context_->RequestViews(identifiers, views, callback, context);
}

uint64_t Room::GetStreamTime(const std::string& identifier) {
  return context_->StreamTime(identifier);
}

// The caller owns the context and ends it with Destroy, which deletes it inside the library that
// allocated it.
AVContext* MakeContext() {
  return new Context();
}

}  // namespace inner
}  // namespace norvane::av

namespace {
std::atomic<int> crashReport{0};
}

extern "C" {

__attribute__((visibility("default"))) norvane::av::AVContext* AVAPI_CreateContext() {
  return norvane::av::inner::MakeContext();
}

__attribute__((visibility("default"))) void AVAPI_EnableCrashReport(int enable, int reserved) {
  // Recorded only: this library sends no crash reports.
  crashReport.store(enable);
}

__attribute__((visibility("default"))) const char* AVAPI_GetVersion() {
  return "xavsdk 1.0 (Vocora stand-in)";
}
}
