#pragma once
// Runs a stream's encoder on a thread of its own, a bounded number of packets ahead of the writer, so that the
// sound of a video work is encoded beside the picture instead of between its frames. Next gives the packets in
// order, then the stream's end or failure. The pumped stream must outlive the pump.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "output/IWorkStream.h"

class CRunGate;

class CPacketPump final : public IWorkStream {
 public:
  CPacketPump(IWorkStream* stream, CRunGate* gate);
  ~CPacketPump() override;
  CPacketPump(const CPacketPump&) = delete;
  CPacketPump& operator=(const CPacketPump&) = delete;

  void Start();
  const AVCodecContext* Codec() const override { return m_stream->Codec(); }
  int Next(AVPacket* packet) override;

 private:
  static constexpr size_t kAhead = 512;  // about 12 s of AAC

  void Run();

  IWorkStream* const m_stream;
  CRunGate* const m_gate;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<AVPacket*> m_packets;
  int m_end = 1;  // what Next gives after the last packet: 0 the end, -1 a failure
  bool m_done = false;
  bool m_quit = false;
  std::thread m_thread;
};
