// live_peer: a second live-room client for the tests, as a whole process. It reads commands from its standard
// input, one per line, and answers on its standard output, one line per result or notice:
//   login <app id> <identifier> <signature>  -> "login <code>"        (a kick later: "kicked")
//   logout                                   -> "logout <code>"
//   streamer <relation id> <room id>         -> "streamer <code> <url> <channel id>"
//   start <app id> <identifier>              -> "start <code>"           (AV context)
//   enter <relation id> <rights>             -> "enter <code>"; later "event <id> <identifiers...>",
//                                               "disconnect <code>", "exitroom"
//   publish <frames> <width> <height>        sends stamped pictures at 25 per second: "sent <n> <t0> <t1> <rc>
//                                               <us>" with the local stream time before and after each and the
//                                               monotonic clock (µs) at its capture; at the end "drawn <us>"
//                                               (the CPU time spent drawing the pictures, which a benchmark
//                                               takes off: a camera's pictures cost the sender nothing) and
//                                               "published"
//   watch <identifier>                       views it in RGB24: "frame <stamp> <us>" per picture, with the
//                                               monotonic clock (µs) at its delivery
//   speaker <device id> / mic <device id>    -> "speaker <code>" / "mic <code>" (opens it)
//   exit / stop                              -> "exit <code>" / "stop <code>"
//   quit (or the end of the input)           ends it after stopping and signing out
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <LivePeer/StampedPicture.h>
#include <tlk/tlk.h>
#include <xavsdk/av_sdk.h>

#include <atomic>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::mutex outLock;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> hold(outLock);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
}

struct Result : talkcore::TLKCallBack {
  explicit Result(std::string name) : name(std::move(name)) {}
  void OnSuccess() override {
    Say(name + " 0");
    done.store(true);
  }
  void OnError(int code, const std::string& text) override {
    Say(name + " " + std::to_string(code));
    done.store(true);
  }
  std::string name;
  std::atomic<bool> done{false};
};

struct Streamer : talkcore::TLKValueCallBack<talkcore::TLKStreamRsp> {
  void OnSuccess(const talkcore::TLKStreamRsp& rsp) override {
    Say("streamer 0 " + (rsp.urls.empty() ? std::string("-") : rsp.urls[0].url) + " " +
        std::to_string(rsp.channel_id));
  }
  void OnError(int code, const std::string& text) override { Say("streamer " + std::to_string(code) + " - 0"); }
};

long long MonotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long ThreadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// One line per delivered picture; the stamp is read from the picture as it came.
void OnWatchedFrame(norvane::av::VideoFrame* frame, void*) {
  const long long delivered = MonotonicMicros();
  const int width = static_cast<int>(frame->desc.width), height = static_cast<int>(frame->desc.height);
  if (frame->desc.color_format != norvane::av::COLOR_FORMAT_RGB24 ||
      frame->data_size < static_cast<uint32_t>(width * height * 3))
    return;
  Say("frame " + std::to_string(vocora::testing::live::ReadStamp(frame->data, width, height)) + " " +
      std::to_string(delivered));
}

void Kicked(void*) {
  Say("kicked");
}

namespace av = norvane::av;

struct Started : av::AVCallback {
  void OnComplete(int result) override { Say("start " + std::to_string(result)); }
};

std::string Join(const std::vector<std::string>& ids) {
  std::string text;
  for (auto& id : ids)
    text += " " + id;
  return text;
}

struct RoomEvents : av::AVRoomMulti::Delegate {
  void OnEnterRoomComplete(int result) override { Say("enter " + std::to_string(result)); }
  void OnExitRoomComplete() override { Say("exitroom"); }
  void OnRoomDisconnect(int reason) override { Say("disconnect " + std::to_string(reason)); }
  void OnRoomEvent(int type, int subtype, void* data) override {}
  void OnEndpointsUpdateInfo(int event_id, std::vector<std::string> ids) override {
    Say("event " + std::to_string(event_id) + Join(ids));
  }
  void OnCameraVideoOfIdentifiers(std::vector<std::string> ids) override {}
  void OnSwitchRoomComplete(int result) override {}
};

// Callbacks may still come while the process ends: they live as long as the process.
Started started;
RoomEvents roomEvents;
Result login("login");
Result logout("logout");
Streamer streamer;

}  // namespace

int main() {
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are no answers
  auto& im = talkcore::TLKManager::get();
  im.set_env(0);
  im.set_mode(1);
  im.Init();
  im.TLKSetKickOfflineCallBack(&Kicked, nullptr);
  av::AVContext* context = AVAPI_CreateContext();
  std::thread sender;
  std::atomic<bool> stopSending{false};
  auto endSending = [&] {
    stopSending.store(true);
    if (sender.joinable())
      sender.join();
    stopSending.store(false);
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "login") {
      int appId = 0;
      talkcore::TLKUser user;
      std::string sig;
      words >> appId >> user.identifier >> sig;
      user.account_type = "161";
      user.app_id_at_3rd = std::to_string(appId);
      im.Login(appId, user, sig, &login);
    } else if (command == "logout") {
      im.Logout(&logout);
    } else if (command == "streamer") {
      talkcore::TLKRoomInfo room;
      words >> room.relation_id >> room.room_id;
      talkcore::TLKIntManager::get().RequestMultiVideoStreamerStart(room, talkcore::TLKStreamParam(), &streamer);
    } else if (command == "start") {
      av::StartParam param;
      words >> param.sdk_app_id >> param.identifier;
      param.account_type = "161";
      param.app_id_at3rd = std::to_string(param.sdk_app_id);
      int rc = context->Start(param, &started);
      if (rc != 0)
        Say("start " + std::to_string(rc));
    } else if (command == "enter") {
      av::EnterRoomParam param;
      words >> param.relation_id >> param.auth_bits;
      int rc = context->EnterRoom(&roomEvents, param);
      if (rc != 0)
        Say("enter " + std::to_string(rc));
    } else if (command == "publish") {
      int frames = 0, width = 0, height = 0;
      words >> frames >> width >> height;
      endSending();
      sender = std::thread([&, frames, width, height] {
        auto next = std::chrono::steady_clock::now();
        long long drawing = 0;
        for (int n = 0; n < frames && !stopSending.load(); ++n) {
          const long long drawFrom = ThreadCpuMicros();
          std::vector<uint8_t> rgb = vocora::testing::live::StampedPicture(width, height, static_cast<unsigned>(n));
          drawing += ThreadCpuMicros() - drawFrom;
          av::VideoFrame frame;
          frame.desc.color_format = av::COLOR_FORMAT_RGB24;
          frame.desc.width = static_cast<uint32_t>(width);
          frame.desc.height = static_cast<uint32_t>(height);
          frame.desc.external_device = true;
          frame.data = rgb.data();
          frame.data_size = static_cast<uint32_t>(rgb.size());
          av::AVRoomMulti* room = context->GetRoom();
          av::AVVideoCtrl* video = context->GetVideoCtrl();
          if (!room || !video)
            break;
          const long long captured = MonotonicMicros();
          uint64_t t0 = room->GetStreamTime("");
          int rc = video->FillExternalCaptureFrame(frame);
          uint64_t t1 = room->GetStreamTime("");
          Say("sent " + std::to_string(n) + " " + std::to_string(t0) + " " + std::to_string(t1) + " " +
              std::to_string(rc) + " " + std::to_string(captured));
          next += std::chrono::milliseconds(40);
          std::this_thread::sleep_until(next);
        }
        Say("drawn " + std::to_string(drawing));
        Say("published");
      });
    } else if (command == "watch") {
      std::string id;
      words >> id;
      av::AVDeviceMgr* video = context->GetVideoDeviceMgr();
      auto* remote = video ? static_cast<av::AVRemoteVideoDevice*>(video->GetDeviceByType("\\video\\remote_video"))
                           : nullptr;
      int rc = 1;
      if (remote && context->GetRoom()) {
        remote->SetPreviewParam("", 0, 0, av::COLOR_FORMAT_RGB24);
        remote->SetFrameDataCallback(&OnWatchedFrame, nullptr);
        rc = video->SelectDevice("\\video\\remote_video", true);
        if (rc == 0)
          rc = context->GetRoom()->RequestViewList({id}, {av::View()}, nullptr, nullptr);
      }
      Say("watch " + std::to_string(rc));
    } else if (command == "speaker" || command == "mic") {
      std::string id;
      words >> id;
      av::AVDeviceMgr* audio = context->GetAudioDeviceMgr();
      int rc = !audio ? 1 : command == "speaker" ? audio->SelectOutputDevice(id, true) : audio->SelectInputDevice(id, true);
      Say(command + " " + std::to_string(rc));
    } else if (command == "exit") {
      endSending();
      Say("exit " + std::to_string(context->ExitRoom()));
    } else if (command == "stop") {
      endSending();
      Say("stop " + std::to_string(context->Stop()));
    } else if (command == "quit") {
      break;
    } else if (!command.empty()) {
      Say("unknown " + command);
    }
  }
  endSending();
  context->Stop();
  context->Destroy();
  if (!im.GetLoginUser().empty()) {
    im.Logout(&logout);
    // The answer is waited for (bounded): its callback object must not be called while the process ends.
    for (int i = 0; i < 200 && !logout.done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
