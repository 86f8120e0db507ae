#pragma once
// The work behind IAudioDecodeForSteroPCM and IAudioDecodeForPCM: up to two tracks, each a PCM source with a
// 500 ms ring that a decoder thread of its own keeps full. The reader (a real-time audio thread) only copies out
// of the rings and never allocates or waits; the decoder thread sleeps until the reader has made room, a stop,
// or 50 ms. Track 0 leads: length, position and the end are its. Open and the readers are for one caller at a
// time; position and length may be read from any thread.
#include <atomic>
#include <memory>
#include <string>

#include <CantixAVCapture/CBaseThread.h>
#include <win/types.h>

#include "decode/CPcmRing.h"
#include "decode/PcmSource.h"

class CPcmReadAhead : private CBaseThread {
 public:
  static constexpr int kMaxTracks = 2;
  static constexpr size_t kRingBytes = 88200;  // 500 ms

  CPcmReadAhead();
  ~CPcmReadAhead() override;

  // Stops a previous run and opens the tracks (an empty or null path is not opened). When track 0 fails, nothing
  // runs. Fills the rings before the thread starts, so the first reads find data. Returns a bit per open track.
  unsigned Open(const wchar_t* const* paths, int count, int mode);
  // The same with sources already open (null: not open); Open ends here.
  unsigned Run(std::unique_ptr<IPcmSource>* sources, int count, int mode);
  // bufs[i] may be null (the track is skipped over), lens[i] may be null (the track moves by the first length
  // given). See IAudioDecodeForSteroPCM::Read.
  void Read(BYTE* const* bufs, int* const* lens, int count);
  double Length() const;
  double Position() const;
  bool AtEnd() const;
  // Bytes of a track decoded ahead and not read yet.
  size_t Buffered(int track) const;
  // The track's source has given its last bytes (its end, or an error).
  bool Ended(int track) const;

 private:
  struct Track {
    Track() : ring(kRingBytes) {}
    std::unique_ptr<IPcmSource> source;
    CPcmRing ring;
    std::atomic<bool> open{false};
    std::atomic<bool> ended{false};  // the source gives no more; set by the decoder after its last write
    std::atomic<uint64_t> consumed{0};
    uint64_t debt = 0;  // bytes owed by an underrun, skipped when they arrive (reader only)
  };

  void svc() override;
  bool Fill(Track& track);
  void Close();
  size_t Take(Track& track, BYTE* buf, size_t want);

  Track m_tracks[kMaxTracks];
  int m_count = 0;
  int m_mode = 0;
  HANDLE m_hWake = nullptr;
  uint8_t m_stage[16 * 1024];
};
