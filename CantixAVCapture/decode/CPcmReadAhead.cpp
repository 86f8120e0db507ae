/*
 * Keeps decoded PCM ready in one ring per track and hands it out without blocking on the decoder.
 * Run fills the rings on the caller's thread, publishes each track through open and starts svc,
 * which goes on calling Fill. Read takes bytes out through Take and signals m_hWake to report new
 * room. The ended flag tells a late decoder from a finished source, and debt keeps a late track in
 * time.
 */
#include "decode/CPcmReadAhead.h"

#include <algorithm>
#include <cstring>

#include <win/sync.h>

#include "decode/PcmChannels.h"

CPcmReadAhead::CPcmReadAhead() {
  // Auto-reset: a signal set while svc is busy stays until its next wait, so it is not lost.
  m_hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CPcmReadAhead::~CPcmReadAhead() {
  StopAndWait();
  Close();
  if (m_hWake)
    CloseHandle(m_hWake);
}

// Needs the decoder thread stopped, since it frees the sources and clears the rings.
void CPcmReadAhead::Close() {
  for (Track& t : m_tracks) {
    t.open.store(false, std::memory_order_release);
    t.source.reset();
    t.ring.Clear();
    t.ended.store(false, std::memory_order_relaxed);
    t.consumed.store(0, std::memory_order_relaxed);
    t.debt = 0;
  }
  m_count = 0;
}

unsigned CPcmReadAhead::Open(const wchar_t* const* paths, int count, int mode) {
  StopAndWait();
  Close();
  count = std::clamp(count, 0, kMaxTracks);
  std::unique_ptr<IPcmSource> sources[kMaxTracks];
  for (int i = 0; i < count; ++i) {
    if (paths[i] && *paths[i])
      sources[i] = OpenPcmSource(paths[i]);
  }
  return Run(sources, count, mode);
}

unsigned CPcmReadAhead::Run(std::unique_ptr<IPcmSource>* sources, int count, int mode) {
  StopAndWait();
  Close();
  count = std::clamp(count, 0, kMaxTracks);
  // A missing track 1 only leaves its bit unset; without track 0 nothing starts.
  if (count == 0 || !sources[0])
    return 0;
  m_mode = mode;
  m_count = count;
  unsigned opened = 0;
  for (int i = 0; i < count; ++i) {
    Track& t = m_tracks[i];
    t.source = std::move(sources[i]);
    if (!t.source)
      continue;
    opened |= 1u << i;
    while (Fill(t)) {
    }
    t.open.store(true, std::memory_order_release);
  }
  Start();
  return opened;
}

// One step of the decoder side: false when the ring is full or the source has ended.
bool CPcmReadAhead::Fill(Track& t) {
  if (!t.source || t.ended.load(std::memory_order_relaxed))
    return false;
  size_t room = std::min(t.ring.Writable(), sizeof(m_stage));
  // Whole frames only, so that channels stay paired for ApplyChannelMode.
  room -= room % kPcmBytesPerFrame;
  if (room == 0)
    return false;
  const int got = t.source->Read(m_stage, static_cast<int>(room));
  if (got <= 0) {
    t.ended.store(true, std::memory_order_release);  // the end, or an error (logged by the source)
    return false;
  }
  ApplyChannelMode(m_stage, static_cast<size_t>(got), m_mode);
  t.ring.Write(m_stage, static_cast<size_t>(got));
  return true;
}

void CPcmReadAhead::svc() {
  const HANDLE waits[2] = {m_hStopEvent, m_hWake};
  while (WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0) {
    bool progress = false;
    bool running = false;
    for (int i = 0; i < m_count; ++i) {
      // Fill stands first so that progress on track 0 cannot short-circuit track 1.
      progress = Fill(m_tracks[i]) || progress;
      running = running || (m_tracks[i].source && !m_tracks[i].ended.load(std::memory_order_relaxed));
    }
    if (!running)
      return;
    if (!progress)
      WaitForMultipleObjects(2, waits, FALSE, 50);
  }
}

// Returns the bytes by which the track moved. With 600 of 1000 wanted bytes there and the source
// not ended, it gives 600 bytes and 400 of silence, sets debt to 400 and returns 1000. If the
// source has ended, it returns 600 and owes nothing.
size_t CPcmReadAhead::Take(Track& t, BYTE* buf, size_t want) {
  if (!t.open.load(std::memory_order_acquire)) {
    if (buf)
      memset(buf, 0, want);
    return 0;
  }
  const bool ended = t.ended.load(std::memory_order_acquire);  // before Readable: all data of an ended source is in
  // Late bytes are dropped before new ones are delivered; while some are still owed, the whole
  // request is silence.
  if (t.debt > 0)
    t.debt -= t.ring.Read(nullptr, static_cast<size_t>(std::min<uint64_t>(t.debt, t.ring.Readable())));
  size_t got = t.debt > 0 ? 0 : t.ring.Read(buf, want);
  size_t covered = got;
  if (got < want) {
    if (buf)
      memset(buf + got, 0, want - got);
    if (!ended) {
      // Late: silence now, and the late bytes are skipped when they come, so the track keeps its time.
      t.debt += want - got;
      covered = want;
    }
  }
  t.consumed.fetch_add(covered, std::memory_order_relaxed);
  return covered;
}

void CPcmReadAhead::Read(BYTE* const* bufs, int* const* lens, int count) {
  count = std::clamp(count, 0, kMaxTracks);
  int asked = 0;
  for (int i = 0; i < count; ++i) {
    // The first given length serves the tracks without one: {4096, null} moves both by 4096.
    if (lens[i]) {
      asked = std::max(*lens[i], 0);
      break;
    }
  }
  for (int i = 0; i < count; ++i) {
    size_t want = static_cast<size_t>(lens[i] ? std::max(*lens[i], 0) : asked);
    want -= want % kPcmBytesPerFrame;
    const size_t covered = Take(m_tracks[i], bufs[i], want);
    if (lens[i])
      *lens[i] = static_cast<int>(covered);
  }
  if (m_hWake)
    SetEvent(m_hWake);
}

double CPcmReadAhead::Length() const {
  const Track& t = m_tracks[0];
  return t.open.load(std::memory_order_acquire) && t.source ? t.source->Length() : 0.0;
}

double CPcmReadAhead::Position() const {
  // Includes silence given for late data, so the clock runs on through an underrun.
  return static_cast<double>(m_tracks[0].consumed.load(std::memory_order_relaxed)) / kPcmBytesPerSecond;
}

bool CPcmReadAhead::AtEnd() const {
  const Track& t = m_tracks[0];
  if (!t.open.load(std::memory_order_acquire))
    return true;  // nothing to read
  // Bytes still owed will be dropped, not played, so they do not count as remaining.
  return t.ended.load(std::memory_order_acquire) && t.ring.Readable() <= t.debt;
}

size_t CPcmReadAhead::Buffered(int track) const {
  return track >= 0 && track < kMaxTracks ? m_tracks[track].ring.Readable() : 0;
}

bool CPcmReadAhead::Ended(int track) const {
  return track >= 0 && track < kMaxTracks && m_tracks[track].ended.load(std::memory_order_acquire);
}
