#pragma once
// A relay between a channel and an echo peer that drops datagrams by a rule of the test; it notes when (on the
// process clock) each datagram from the channel arrived. One thread of its own polls plain sockets.
#include <win/clock.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerSockets.h"

namespace orbtest {

class Relay {
 public:
  enum Direction { kToServer = 0, kToChannel = 1 };
  // True drops the datagram; index counts the datagrams of one direction from 0.
  using DropRule = std::function<bool(Direction, int index, const std::string& payload)>;

  struct Arrival {
    uint64_t at;
    std::string payload;
    uint16_t fromPort;
  };

  Relay(uint64_t clockBase, DropRule drop) : m_base(clockBase), m_drop(std::move(drop)) {
    m_thread = std::thread([this]() { Run(); });
  }
  ~Relay() {
    m_stop = true;
    m_thread.join();
  }

  orbsocket::IPEndPoint Endpoint() const { return m_front.Local(); }
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrivals;
  }
  size_t ArrivalCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_arrivals.size();
  }
  // Datagrams the relay passed back to the channel.
  size_t SentBack() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sentBack;
  }

 private:
  void Run() {
    int toServer = 0, toChannel = 0;
    orbsocket::IPEndPoint channel;
    while (!m_stop) {
      pollfd fds[3] = {{m_front.Fd(), POLLIN, 0}, {m_back.Fd(), POLLIN, 0}, {m_echo.Fd(), POLLIN, 0}};
      if (poll(fds, 3, 10) <= 0)
        continue;
      std::string bytes;
      orbsocket::IPEndPoint from;
      if ((fds[0].revents & POLLIN) && m_front.Recv(bytes, &from, 0)) {
        bool drop = m_drop && m_drop(kToServer, toServer++, bytes);
        {
          std::lock_guard<std::mutex> lock(m_lock);
          m_arrivals.push_back(Arrival{win::NowMs() - m_base, bytes, from.GetPort()});
          channel = from;
        }
        if (!drop)
          m_back.SendTo(bytes, m_echo.Local());
      }
      if ((fds[2].revents & POLLIN) && m_echo.Recv(bytes, &from, 0))
        m_echo.SendTo(bytes, from);
      if ((fds[1].revents & POLLIN) && m_back.Recv(bytes, &from, 0)) {
        if (!(m_drop && m_drop(kToChannel, toChannel++, bytes))) {
          std::lock_guard<std::mutex> lock(m_lock);
          m_front.SendTo(bytes, channel);
          ++m_sentBack;
        }
      }
    }
  }

  uint64_t m_base;
  DropRule m_drop;
  PlainUdp m_front, m_back, m_echo;
  std::mutex m_lock;
  std::vector<Arrival> m_arrivals;
  size_t m_sentBack = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace orbtest
