#pragma once
// The AAC of a long work encoded in segments on several threads. Each segment is encoded by a fresh encoder of
// its own, started some seconds early (pre-roll) and fed a few frames past its end (overrun), so that at both
// sides of every join the encoder's overlapping windows were made from the real sound and its state (which
// settles over seconds, as at the start of any encode) has settled. Only the packets of a segment's own span are
// kept: joined in order they are the packets of one stream, their timestamps running on, the encoder's delay (the
// packet before 0) once at the start and the trimmed last packet once at the end.
//
// Each worker reads the sound itself, through a reader of its own (so the sound must be a pure function of the
// position: a mix without effects). Next gives the packets in order as they come; every thread passes the
// run's gate.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output/IWorkStream.h"

class CRunGate;
struct AVCodecContext;
struct AVFrame;

class CAacSegments final : public IWorkStream {
 public:
  static constexpr int kFrame = 1024;   // the encoder's frame
  static constexpr int kPreroll = 256;  // frames (about 6 s) encoded ahead of a segment and dropped
  static constexpr int kOverrun = 2;    // frames encoded past a segment's end and dropped

  struct Plan {
    int threads = 1;
    std::vector<int64_t> joins;  // where the segments meet, ascending multiples of kFrame; none: one segment
  };

  // Gives the sound's frames [pos, pos + n) (silence past the end); false (logged) on failure.
  using Reader = std::function<bool(int64_t pos, int n, float* left, float* right)>;

  // `open` makes an opened encoder like `codec` (the one the stream's parameters come from), null (logged) on
  // failure; `reader` makes a worker's reader, null (logged) on failure.
  CAacSegments(const AVCodecContext* codec,
               std::function<AVCodecContext*()> open,
               std::function<Reader()> reader,
               int64_t frames,
               Plan plan,
               CRunGate* gate);
  ~CAacSegments() override;
  CAacSegments(const CAacSegments&) = delete;
  CAacSegments& operator=(const CAacSegments&) = delete;

  // A frame of the encoder's format, layout and frame size, with its buffers: 0, or the error (and *frame
  // null).
  static int NewFrame(const AVCodecContext* codec, AVFrame** frame);

  void Start();
  const AVCodecContext* Codec() const override { return m_codec; }
  int Next(AVPacket* packet) override;

 private:
  struct Segment {
    int64_t from = 0, begin = 0, end = 0, to = 0;  // fed [from, to), kept [begin, end)
    std::vector<AVPacket*> packets;                // given by Next up to `read`
    size_t read = 0;
    bool encoded = false;
    ~Segment();
  };

  void Work();
  bool Quitting();
  bool Encode(const Reader& reader, Segment* segment);

  const AVCodecContext* const m_codec;
  const std::function<AVCodecContext*()> m_open;
  const std::function<Reader()> m_reader;
  const Plan m_plan;
  CRunGate* const m_gate;

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Segment>> m_segments;  // a segment is dropped once it is read
  size_t m_taken = 0;                                // segments given to workers
  size_t m_reading = 0;                              // the reader's segment
  bool m_failed = false, m_quit = false;
  std::vector<std::thread> m_workers;
};
