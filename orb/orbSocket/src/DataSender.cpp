/*
 * Sends each message at once and repeats it on its option's schedule until it is cancelled or its
 * last wait runs out. m_packets owns the waiting messages by cookie, while the heap m_resend holds
 * only cookies with due times; an entry whose packet is gone is skipped when it surfaces. A short
 * timer drives _OnTimer, which takes due entries through _CheckTimeout and then reports a timeout
 * to the sink. UdpDataSender hands the data to the socket. There is no lock here, so calls must
 * stay on the thread that runs the timer function.
 */
#include "DataSender.h"

#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <win/clock.h>

#include <algorithm>
#include <climits>
#include <string>

#include "Log.h"

namespace orbsocket {
namespace {

const char kTag[] = "data_sender";
constexpr int kCheckMs = 100;

uint64_t NowTick() { return win::NowMs(); }

}  // namespace

DataSender::DataSender(IOLoop* loop) : m_timer(loop), m_async(loop) {}

DataSender::~DataSender() { CancelAllPackets(); }

bool DataSender::SendPacket(IConstBuffer* data, IChannelSendOption* option, uint32_t cookie, uint64_t submitTick) {
  if (!data || !option)
    return false;
  // Interval 0 is asked for at the first attempt: a schedule without intervals cannot start.
  if (option->GetSendCount() < 1) {
    LogInfo(kTag, "DataSender::SendPacket, option has no interval, cookie=%u", cookie);
    return false;
  }
  if (m_packets.count(cookie)) {
    LogInfo(kTag, "DataSender::SendPacket, same cookie found, cookie=%u", cookie);
    return false;
  }
  PacketPtr packet(new PendingPacket());
  packet->cookie = cookie;
  packet->data = data;
  packet->option = option;
  packet->destination = m_destination;
  packet->submitTick = submitTick;
  packet->queueTick = NowTick();
  packet->queueTime = static_cast<int64_t>(time(nullptr));
  // Refers to the packet itself, not to the local pointer, so it stays valid once the pointer has
  // moved into the map.
  PendingPacket& queued = *packet;
  m_packets.emplace(cookie, std::move(packet));
  _SendPacketNow(queued);
  _StartTimer();
  return true;
}

// Makes one attempt and schedules the next check. While paused, without a destination or when
// SendData fails, send is not raised, yet the attempt still uses up its interval. Each call adds a
// heap entry, so the packet's previous one must have been popped first; two entries would advance
// retry twice as fast.
void DataSender::_SendPacketNow(PendingPacket& packet) {
  if (!m_paused && m_destination.IsValid()) {
    if (!packet.destination.IsValid())
      packet.destination = m_destination;
    if (SendData(packet) == 0)
      ++packet.send;
  }
  // Wall-clock seconds of the attempt: the queuing time moved on by the process clock, which never jumps.
  packet.attempts.push_back(packet.queueTime + static_cast<int64_t>((NowTick() - packet.queueTick) / 1000));
  int count = packet.option->GetSendCount();
  // An option the host shortened meanwhile ends at the next check instead of reading past its schedule.
  int64_t interval = packet.retry < static_cast<uint32_t>(count) ? packet.option->GetSendInterval(packet.retry) : 0;
  _PushEntry(packet.cookie, static_cast<uint64_t>(static_cast<int64_t>(NowTick()) + interval));
}

void DataSender::_PushEntry(uint32_t cookie, uint64_t due) {
  m_resend.push_back(ResendEntry{cookie, due, ++m_seq});
  std::push_heap(m_resend.begin(), m_resend.end(), LaterFirst());
}

DataSender::ResendEntry DataSender::_PopEntry() {
  std::pop_heap(m_resend.begin(), m_resend.end(), LaterFirst());
  ResendEntry entry = m_resend.back();
  m_resend.pop_back();
  return entry;
}

void DataSender::_StartTimer() {
  if (!m_resend.empty() && !m_timer.IsRunning())
    m_timer.SetTimeout(kCheckMs, 0, [this]() { _OnTimer(); });
}

// Resends what is due but stops at the first packet that times out, moving it to out for the
// caller to report. True means that entries remain in the heap after such a packet; without one
// the result is false.
bool DataSender::_CheckTimeout(PacketPtr& out) {
  out.reset();
  uint64_t now = NowTick();
  while (!m_resend.empty()) {
    if (now < m_resend.front().due)
      return false;
    ResendEntry entry = _PopEntry();
    auto it = m_packets.find(entry.cookie);
    if (it == m_packets.end())
      continue;  // answered or dropped meanwhile
    PendingPacket& packet = *it->second;
    // Counts the waits that have run out. With waits of 3000, 5000 and 7000, it becomes 1 after 3
    // s and the next wait is 5000; at 8 s it becomes 2 and the wait is 7000; at 15 s it reaches 3,
    // the send count, and the packet times out.
    ++packet.retry;
    if (packet.retry >= static_cast<uint32_t>(packet.option->GetSendCount())) {
      out = std::move(it->second);
      m_packets.erase(it);
      return !m_resend.empty();
    }
    _SendPacketNow(packet);
  }
  return false;
}

void DataSender::_OnTimer() {
  PacketPtr packet;
  bool more = _CheckTimeout(packet);
  // A pass ends at one timeout; posting another goes on with the remaining entries without waiting
  // for the timer.
  if (more)
    m_async.AsyncCall([this]() { _OnTimer(); });
  // Armed before the sink is called, so that a sink which shuts the sender down also cancels this
  // timer instead of having it started again afterwards.
  _StartTimer();
  if (packet)
    _OnPacketTimeout(*packet);
}

void DataSender::_OnPacketTimeout(PendingPacket& packet) {
  _LogPacket(packet, false, "timeout");
  if (m_sink)
    m_sink->OnPacketTimeout(packet.cookie, packet.retry, packet.send);
}

// The counts come out as send, then retry, the reverse of IChannel::CancelSend; both are 0 when
// the cookie is unknown. The heap entry is left for _CheckTimeout to discard.
bool DataSender::CancelPacket(uint32_t cookie, uint32_t& send, uint32_t& retry) {
  send = 0;
  retry = 0;
  auto it = m_packets.find(cookie);
  if (it == m_packets.end()) {
    LogInfo(kTag, "DataSender::CancelPacket, packet not found, cookie=%u", cookie);
    return false;
  }
  PacketPtr packet = std::move(it->second);
  m_packets.erase(it);
  _LogPacket(*packet, true, "recv");
  send = packet->send;
  retry = packet->retry;
  // Written for every answered message: "DataSender::CancelPacket, ok, cookie=%u, send=%u, retry=%u".
  LogLine line;
  line.Text("DataSender::CancelPacket, ok, cookie=").Number(cookie).Text(", send=").Number(send);
  line.Text(", retry=").Number(retry).Write(LOG_LEVEL_DEBUG, kTag);
  return true;
}

void DataSender::ForceAllPacketsTimeout() {
  m_resend.clear();
  LogInfo(kTag, "DataSender::ForceAllPacketsTimeout, packet-count=%u, timeout-count=%u",
          static_cast<unsigned>(m_packets.size()), static_cast<unsigned>(m_timingOut.size()));
  CancelForceAllPacketsTimeout();
  // Packets that the sink submits during the loop land in the emptied m_packets and are not timed
  // out with this batch.
  m_timingOut.swap(m_packets);
  // Each packet leaves the map before the sink hears of it, so a sink that cancels stops the rest.
  while (!m_timingOut.empty()) {
    auto it = m_timingOut.begin();
    PacketPtr packet = std::move(it->second);
    m_timingOut.erase(it);
    _OnPacketTimeout(*packet);
  }
}

void DataSender::CancelForceAllPacketsTimeout() {
  LogInfo(kTag, "DataSender::CancelForceAllPacketsTimeout, count=%u", static_cast<unsigned>(m_timingOut.size()));
  std::map<uint32_t, PacketPtr> dropped;
  dropped.swap(m_timingOut);
  for (auto& entry : dropped)
    _LogPacket(*entry.second, false, "cancel_timeout");
}

void DataSender::CancelAllPackets() {
  CancelForceAllPacketsTimeout();
  m_resend.clear();
  LogInfo(kTag, "DataSender::CancelAllPackets, count=%u", static_cast<unsigned>(m_packets.size()));
  std::map<uint32_t, PacketPtr> dropped;
  dropped.swap(m_packets);
  for (auto& entry : dropped)
    _LogPacket(*entry.second, false, "cancel");
}

void DataSender::_ResendAllPacketsWhenResumeFromPause() {
  std::vector<ResendEntry> entries;
  // Emptied completely before any sending, because _SendPacketNow pushes into the same heap. retry
  // is untouched, so the current wait starts over in full: a packet 2 s into a 5 s wait gets
  // another 5 s.
  while (!m_resend.empty())
    entries.push_back(_PopEntry());
  LogInfo(kTag, "DataSender::_ResendAllPacketsWhenResumeFromPause, queue-count=%u, packet-count=%u",
          static_cast<unsigned>(entries.size()), static_cast<unsigned>(m_packets.size()));
  for (const ResendEntry& entry : entries) {
    auto it = m_packets.find(entry.cookie);
    if (it != m_packets.end())
      _SendPacketNow(*it->second);
  }
  _StartTimer();
}

void DataSender::Shutdown() {
  m_timer.Cancel();
  m_async.Cancel();
  CancelAllPackets();
}

void DataSender::_LogPacket(const PendingPacket& packet, bool debug, const char* text) {
  uint64_t now = NowTick();
  // One line per message that leaves the queue: the local time of a second is worked out once per thread
  // (localtime_r takes a lock and reads the zone), and the line is assembled without a printf format.
  thread_local int64_t stampSecond = INT64_MIN;
  thread_local char stamp[96];
  if (packet.queueTime != stampSecond) {
    time_t queued = static_cast<time_t>(packet.queueTime);
    tm local{};
    localtime_r(&queued, &local);
    snprintf(stamp, sizeof(stamp), "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    stampSecond = packet.queueTime;
  }
  int count = packet.option ? packet.option->GetSendCount() : 0;
  auto low = [](uint64_t v) { return static_cast<int64_t>(v & 0xFFFFFFFFu); };
  // "%s, cookie=%u, retry=%u, send=%u, send-count=%u, send-delay=%u, recv-delay=%u, total-delay=%u, send-time=%s"
  LogLine line;
  line.Text(text).Text(", cookie=").Number(packet.cookie).Text(", retry=").Number(packet.retry);
  line.Text(", send=").Number(packet.send).Text(", send-count=").Number(static_cast<unsigned>(count));
  line.Text(", send-delay=").Number(low(packet.queueTick - packet.submitTick));
  line.Text(", recv-delay=").Number(low(now - packet.queueTick));
  line.Text(", total-delay=").Number(low(now - packet.submitTick));
  line.Text(", send-time=").Text(stamp);
  // Attempts are written as seconds since queuing, such as ,0,3,8 for three tries under the UDP
  // defaults.
  for (int64_t attempt : packet.attempts)
    line.Text(",").Number(attempt - packet.queueTime);
  line.Write(debug ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO, kTag);
}

int UdpDataSender::SendData(PendingPacket& packet) {
  if (!m_socket)
    return -1;
  // The cookie itself travels in the pointer's bits; it must not be dereferenced or freed.
  return m_socket->Send(packet.data, packet.destination, reinterpret_cast<void*>(static_cast<uintptr_t>(packet.cookie)));
}

}  // namespace orbsocket
