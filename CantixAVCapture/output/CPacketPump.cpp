/*
 * Moves packets from an encoder thread to the writer through a bounded queue under one lock. Run
 * fills the queue and sets m_end together with m_done; Next empties the queue before it reports
 * either end or failure. The destructor raises m_quit, which frees a producer waiting for room,
 * then joins and frees the packets left over.
 */
#include "output/CPacketPump.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <chrono>

#include "output/CRunGate.h"

CPacketPump::CPacketPump(IWorkStream* stream, CRunGate* gate) : m_stream(stream), m_gate(gate) {}

CPacketPump::~CPacketPump() {
  {
    std::lock_guard lock(m_lock);
    m_quit = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable())
    m_thread.join();
  for (AVPacket* p : m_packets)
    av_packet_free(&p);
}

void CPacketPump::Start() {
  m_thread = std::thread([this] { Run(); });
}

void CPacketPump::Run() {
  AVPacket* packet = av_packet_alloc();
  int rc = packet ? 1 : -1;
  while (rc == 1) {
    rc = m_stream->Next(packet);
    if (rc != 1)
      break;
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_packets.size() < kAhead || m_quit; });
    if (m_quit)
      break;
    m_packets.push_back(packet);
    lock.unlock();
    m_changed.notify_all();
    packet = av_packet_alloc();
    rc = packet ? 1 : -1;
  }
  av_packet_free(&packet);
  {
    std::lock_guard lock(m_lock);
    // Leaving the loop through m_quit has rc still at 1, which counts as a failure.
    m_end = rc == 0 ? 0 : -1;
    m_done = true;
  }
  m_changed.notify_all();
}

int CPacketPump::Next(AVPacket* packet) {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (!m_packets.empty()) {
      AVPacket* p = m_packets.front();
      m_packets.pop_front();
      av_packet_move_ref(packet, p);
      av_packet_free(&p);
      lock.unlock();
      m_changed.notify_all();
      return 1;
    }
    if (m_done)
      return m_end;
    // The gate's Stop does not signal m_changed, so the wait is cut to 20 ms to look at the gate.
    m_changed.wait_for(lock, std::chrono::milliseconds(20));
    if (m_gate->Stopped())
      return -1;
  }
}
