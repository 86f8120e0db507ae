#pragma once
// Where the live decoders' PCM comes from: a file sniffed by its first bytes. An MP4 ("ftyp" at byte 4), an
// ADTS stream (a frame header, and a second one where the first frame ends) or an ID3-tagged file goes through
// the media decoder; anything else is scrambled raw PCM (44100 Hz, 2 channels, signed 16-bit), unscrambled here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class LiveWorkKind { kScrambledPcm, kMedia };

// `head`: the first bytes of the file (the first 16 KiB or all of it), `fileSize` the whole size.
LiveWorkKind SniffLiveWork(const uint8_t* head, size_t n, uint64_t fileSize);

class IPcmSource {
 public:
  virtual ~IPcmSource() = default;
  // Up to `capacity` bytes of whole frames: the count, 0 at the end, -1 after an error (logged).
  virtual int Read(uint8_t* out, int capacity) = 0;
  virtual double Length() const = 0;  // seconds
  // Moves the next Read to sample frame `frame` (at or past the end: the next Read gives 0). False when the
  // source cannot seek or the seek failed (logged).
  virtual bool Seek(uint64_t frame) { return false; }
};

// Null (logged) when the file cannot be opened or decoded, or holds nothing.
std::unique_ptr<IPcmSource> OpenPcmSource(const std::wstring& path);

// The take's own files: plain (unscrambled) raw PCM of 44100 Hz, 2 channels, signed 16-bit (a voice PCM), and
// WAV files of 16-bit PCM at 44100 Hz, mono or stereo (mono is given as stereo). Null (logged) when the file
// cannot be opened or, for a WAV, its header is not of that form. An empty file is a source of no frames.
std::unique_ptr<IPcmSource> OpenPlainPcmSource(const std::wstring& path);
std::unique_ptr<IPcmSource> OpenWavPcmSource(const std::wstring& path);
