#pragma once
// What the operations share: their bounds, the frames of a GIF held for one call, the bytes of a source and
// the writing of a target path that leaves nothing behind when it fails.
#include <win/types.h>
#include <xImage/xfile.h>
#include <xImage/ximagif.h>

#include <cstdint>
#include <vector>

namespace gifkit {

constexpr uint64_t kMaxFrames = 1000;                    // frames one call makes
constexpr uint64_t kMaxPixels = 256ull * 1024 * 1024;    // pixels one call holds in all
constexpr uint64_t kMaxSourceBytes = 256ull * 1024 * 1024;

// Engine file modes.
constexpr DWORD kModeScaleSource = 0;
constexpr DWORD kModeScaleTarget = 0x9001;  // a new file, with its folders
constexpr DWORD kModeSource = 0x20;
constexpr DWORD kModeTarget = 0x1001;

// The frames of one GIF (CxImageHelper::LoadGif), released with the holder.
class GifFrames {
 public:
  GifFrames() = default;
  explicit GifFrames(CxFile* file) { m_frames = CxImageHelper::LoadGif(file, m_count); }
  GifFrames(GifFrames&& other) noexcept : m_frames(other.m_frames), m_count(other.m_count) {
    other.m_frames = nullptr;
    other.m_count = 0;
  }
  GifFrames(const GifFrames&) = delete;
  GifFrames& operator=(const GifFrames&) = delete;
  ~GifFrames() { CxImageHelper::ReleaseGif(m_frames, m_count); }

  int Count() const { return m_frames ? m_count : 0; }
  CxImage& operator[](int i) const { return *m_frames[i]; }

 private:
  CxImage** m_frames = nullptr;
  int m_count = 0;
};

// The bytes from the file's position to its end; false when there are none or too many.
bool ReadSource(CxFile* file, std::vector<uint8_t>& bytes);

uint64_t Gcd(uint64_t a, uint64_t b);

// Writes the whole file at a target path: on disk ("OSRoot:" or no storage prefix) into a new private file
// beside it that is renamed over it; in an engine storage straight through the engine, removed again when
// the write fails. `mode` is the engine mode (0x9001 also makes the missing folders).
bool WriteTarget(LPCWSTR path, DWORD mode, const uint8_t* data, size_t size);

// Writes the bytes to a caller's stream.
bool WriteAll(CxFile* file, const std::vector<uint8_t>& bytes);

}  // namespace gifkit
