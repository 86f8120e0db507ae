/*
 * Stands in for a sound device with a file: a thread wakes once per period, and Period either
 * reads a block and hands it to the sink or takes a block from the source and writes it out.
 * Whether m_sink is set decides the direction. Rewind, Hold and Release do not touch the file;
 * they change atomics that the thread looks at in its next period.
 */
#include "device/CFileAudioStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <CantixCommon/Log.h>
#include <win/text.h>

#include "decode/PcmChannels.h"
#include "file/FdIo.h"

namespace {

// Goes by the first four bytes and not by the file name. A file that is shorter or cannot be
// opened gives false, and OpenMicrophone then tries it as raw PCM.
bool IsWav(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  uint8_t head[4] = {};
  const bool riff = PreadFull(fd, head, 4, 0) == 4 && memcmp(head, "RIFF", 4) == 0;
  close(fd);
  return riff;
}

// The nanoseconds must stay below one second, or clock_nanosleep rejects the time: 995000000 plus
// 10000000 becomes 5000000 in the next second.
void AddNs(struct timespec* t, long ns) {
  t->tv_nsec += ns;
  while (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    ++t->tv_sec;
  }
}

}  // namespace

CFileAudioStream::CFileAudioStream(int periodFrames, IAudioSink* sink, IAudioSource* source)
    : m_period(periodFrames), m_sink(sink), m_source(source), m_buffer(static_cast<size_t>(periodFrames) * 2) {}

std::unique_ptr<CFileAudioStream> CFileAudioStream::OpenMicrophone(const std::string& path, int periodFrames,
                                                                   IAudioSink* sink) {
  std::unique_ptr<CFileAudioStream> s(new CFileAudioStream(periodFrames, sink, nullptr));
  const std::wstring wide = win::Utf8ToWide(path);
  s->m_input = IsWav(path) ? OpenWavPcmSource(wide) : OpenPlainPcmSource(wide);
  if (!s->m_input)
    return nullptr;
  return s;
}

std::unique_ptr<CFileAudioStream> CFileAudioStream::OpenLoudspeaker(const std::string& path, int periodFrames,
                                                                    IAudioSource* source) {
  std::unique_ptr<CFileAudioStream> s(new CFileAudioStream(periodFrames, nullptr, source));
  s->m_outFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (s->m_outFd < 0) {
    melodex::WriteLog(melodex::kLogError, L"file loudspeaker: cannot open [%S]: %S", path.c_str(), strerror(errno));
    return nullptr;
  }
  return s;
}

CFileAudioStream::~CFileAudioStream() {
  // The thread is joined before the descriptor is closed, since Period may be writing to it.
  Stop();
  if (m_outFd >= 0)
    close(m_outFd);
}

bool CFileAudioStream::Start() {
  // A second Start must not reach the assignment below: assigning over a thread that is still
  // joinable ends the program.
  if (m_running.exchange(true))
    return true;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CFileAudioStream::Stop() {
  m_running.store(false, std::memory_order_release);
  if (m_thread.joinable())
    m_thread.join();
}

unsigned CFileAudioStream::Rewind() {
  // The rewind is asked before the epoch moves: a block that carries the new epoch comes after the seek.
  m_rewinds.fetch_add(1, std::memory_order_acq_rel);
  const unsigned e = m_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
  m_held.store(false, std::memory_order_release);
  return e;
}

void CFileAudioStream::Hold() {
  m_held.store(true, std::memory_order_release);
}

// The epoch moves while the stream is still held, so the first block after the hold carries the
// new number. No rewind is asked, so reading goes on where it stopped.
unsigned CFileAudioStream::Release() {
  const unsigned e = m_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
  m_held.store(false, std::memory_order_release);
  return e;
}

void CFileAudioStream::Run() {
  // For 441 frames this is 10000000 ns. The product is formed in 64 bits because it passes the
  // 32-bit range.
  const long periodNs = static_cast<long>(static_cast<int64_t>(m_period) * 1000000000LL / 44100);
  struct timespec next {};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (m_running.load(std::memory_order_acquire)) {
    // The deadline moves on from the last deadline, not from the present time. After a slow period
    // it may already have passed; the sleep then returns at once and the missed periods are caught
    // up.
    AddNs(&next, periodNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    if (!m_running.load(std::memory_order_acquire))
      break;
    Period();
  }
}

void CFileAudioStream::Period() {
  int16_t* samples = m_buffer.data();
  const size_t bytes = m_buffer.size() * sizeof(int16_t);
  if (m_sink) {
    if (m_held.load(std::memory_order_acquire))
      return;  // the singer waits: nothing is read, nothing delivered
    // The epoch is loaded before the rewind count, the reverse of the order in Rewind, so a block
    // with the new epoch has also seen the seek that belongs to it. Several rewinds between two
    // periods end in one seek.
    const unsigned epoch = m_epoch.load(std::memory_order_acquire);
    const unsigned rewinds = m_rewinds.load(std::memory_order_acquire);
    if (rewinds != m_rewindsSeen) {
      m_rewindsSeen = rewinds;
      m_input->Seek(0);
    }
    size_t got = 0;
    auto* out = reinterpret_cast<uint8_t*>(samples);
    while (got < bytes) {
      const int n = m_input->Read(out + got, static_cast<int>(bytes - got));
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    memset(out + got, 0, bytes - got);  // silence after the end
    m_sink->OnCapture(samples, m_period, epoch);
    return;
  }
  // A failed write does not end the loop; Lost() reports it from then on, as nothing resets
  // m_failed.
  m_source->OnRender(samples, m_period);
  if (!WriteAll(m_outFd, samples, bytes))
    m_failed.store(true, std::memory_order_release);
}
