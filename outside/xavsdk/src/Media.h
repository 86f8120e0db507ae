#pragma once
// The media of one context: the audio thread (10 ms frames through the data callbacks), the publisher (the local
// stream as FLV over RTMP: x264 and AAC) and one receiver per remote endpoint (pulls, decodes, delivers). Owned
// by the context; every Stop* returns only once the threads it ends have ended and their callbacks returned.
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xavsdk/av_sdk.h"

struct SwsContext;

namespace norvane::av::inner {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameSamples = kRate / 100;  // per channel, 10 ms
constexpr int kFrameValues = kFrameSamples * kChannels;

// A ring of 16-bit samples for one writer and one reader thread, made at its full size before use.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : data_(capacity) {}
  // Writes what fits; the count written.
  size_t Write(const int16_t* samples, size_t count);
  // Reads `count` or nothing; true when read.
  bool Read(int16_t* samples, size_t count);
  size_t Available() const;
  // The reader's side: drops up to `count` of the oldest samples.
  void Skip(size_t count);
  void Clear() { tail_.store(head_.load()); }

 private:
  std::vector<int16_t> data_;
  std::atomic<size_t> head_{0};  // written
  std::atomic<size_t> tail_{0};  // read
};

// One frame of the send side or of a receiver's stream, handed between threads by value.
struct VideoPicture {
  int width = 0;
  int height = 0;
  int rotate = 0;
  uint64_t streamTime = 0;
  std::vector<uint8_t> i420;
};

// A checked SEI user-data message of ours: UUID, version 1, the rotation code.
bool ReadRotationSei(const uint8_t* data, size_t size, int* rotate);
std::vector<uint8_t> MakeRotationSei(int rotate);
// I420 of w x h to RGB24 (into `rgb`, resized); false when it cannot be converted.
bool I420ToRgb(const uint8_t* i420, int width, int height, std::vector<uint8_t>* rgb);
// An external frame the publisher can take: even sizes up to 4096, I420 or RGB24, data of at least its size.
bool CheckExternalFrame(const VideoFrame& frame);

class Publisher {
 public:
  // `onPicture` runs on the publisher's thread for every picture before it is encoded: the I420 picture as it
  // will be sent (turned when portrait), which the callee may change in place.
  Publisher(std::string url, std::function<void(int)> onFailure, std::function<void(VideoFrame*)> onPicture);
  ~Publisher();
  bool Start();
  void Stop();
  // Any thread: a camera frame (I420 or RGB24), copied. The first one only gives the stream its size; frames
  // before the publish began are not sent, and past a backlog of a few frames the oldest is dropped.
  void PushVideo(const VideoFrame& frame);
  // The audio thread: one 10 ms frame of what is sent; never blocks.
  void PushAudio(const int16_t* samples);
  // ms since the publish began (0 before).
  uint64_t StreamTime() const;
  // "sent: <pictures> pictures, <dropped> dropped, <kbit/s> kbit/s".
  std::string Quality() const;

 private:
  void Run();
  std::string url_;
  std::function<void(int)> onFailure_;
  std::function<void(VideoFrame*)> onPicture_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> beganMs_{-1};
  std::thread thread_;
  SampleRing audio_{kFrameValues * 200};
  // The RGB24 converter, made once per picture size (making it costs more than converting a picture).
  std::mutex convertLock_;
  ::SwsContext* convert_ = nullptr;
  std::mutex videoLock_;
  std::condition_variable videoWake_;
  std::deque<std::unique_ptr<VideoPicture>> pendingVideo_;  // at most kMaxPending, oldest first
  int firstWidth_ = 0;
  int firstHeight_ = 0;
  std::atomic<uint64_t> pictures_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> bytes_{0};
};

class Receiver {
 public:
  using FrameSink = std::function<void(VideoFrame* frame)>;
  Receiver(std::string identifier, std::string url, FrameSink sink);
  ~Receiver();
  bool Start();
  void Stop();
  void SetVideo(bool wanted, ColorFormat format);
  // The audio thread: the next 10 ms of this endpoint's sound, or silence while the buffer fills.
  void ReadAudio(int16_t* samples);
  uint64_t StreamTime() const { return streamTime_.load(); }
  // "<identifier>: <pictures> pictures, jitter buffer <ms> ms, <n> ran dry, <n> late".
  std::string Quality() const;
  const std::string& identifier() const { return identifier_; }

 private:
  void Run();
  std::string identifier_;
  std::string url_;
  FrameSink sink_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> video_{false};
  std::atomic<int> format_{COLOR_FORMAT_RGB24};
  std::atomic<bool> primed_{false};
  std::atomic<uint64_t> streamTime_{0};
  std::atomic<uint64_t> pictures_{0};
  std::atomic<uint64_t> dry_{0};
  std::atomic<uint64_t> trimmed_{0};
  SampleRing audio_{kFrameValues * 100};  // the jitter buffer (see ReadAudio)
  std::thread thread_;
};

}  // namespace norvane::av::inner
