// Merge: animated GIFs side by side in one.
#include <GifKit/GifKit.h>
#include <win/com.h>
#include <xImage/xmemfile.h>

#include <memory>

#include "Support.h"

namespace Util::GIF {

namespace {

// Loads every source, checks that they share one height, then draws one 24-bit strip per step of
// their common cycle and encodes the strips. E_FAIL reports unusable input or a failed step,
// E_INVALIDARG a cycle or size that is refused. out is assigned only at the end, so an error
// return leaves it as it was.
long MergeToBytes(const std::vector<CxFile*>& sources, const std::vector<int>& offsets, DWORD delay,
                  std::vector<uint8_t>& out) {
  if (sources.empty() || sources.size() != offsets.size())
    return E_FAIL;
  std::vector<gifkit::GifFrames> loaded;
  uint64_t most = 0, lcm = 1, width = 0, held = 0;  // held: the sources' pixels
  long height = 0;
  for (CxFile* source : sources) {
    if (!source)
      return E_FAIL;
    loaded.emplace_back(source);
    const uint64_t n = static_cast<uint64_t>(loaded.back().Count());
    if (n == 0)
      return E_FAIL;
    most = n > most ? n : most;
    // After each source the common cycle must equal the largest count so far: 2 then 4 frames
    // gives 4 and passes, 4 then 6 gives 12 against 6 and is refused.
    lcm = lcm / gifkit::Gcd(lcm, n) * n;
    if (most < lcm)
      return E_INVALIDARG;
    CxImage& first = loaded.back()[0];
    if (loaded.size() == 1)
      height = first.GetHeight();
    else if (static_cast<long>(first.GetHeight()) != height)
      return E_FAIL;
    width += first.GetWidth();
    held += n * first.GetWidth() * static_cast<uint64_t>(first.GetHeight());
  }
  // GIF stores its width in 16 bits. Width and cycle are tested first, so both are bounded before
  // they enter the product.
  if (width > 65535 || lcm > gifkit::kMaxFrames ||
      held + lcm * width * static_cast<uint64_t>(height) > gifkit::kMaxPixels)
    return E_INVALIDARG;
  std::vector<std::unique_ptr<CxImage>> frames;
  for (uint64_t i = 0; i < lcm; ++i) {
    auto frame = std::make_unique<CxImage>(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24,
                                           CXIMAGE_FORMAT_GIF);
    if (!frame->IsValid())
      return E_FAIL;
    long left = 0;
    for (size_t j = 0; j < loaded.size(); ++j) {
      // With 4 frames, output frame 1 and offset -6, the sum is -5, its remainder -1, and adding 4
      // picks frame 3.
      const long n = loaded[j].Count();
      // A negative start offset counts back from the end.
      const long k = ((static_cast<long>(i % static_cast<uint64_t>(n)) + offsets[j]) % n + n) % n;
      CxImage& from = loaded[j][static_cast<int>(k)];
      const long w = from.GetWidth();
      for (long y = 0; y < height; ++y) {
        // left counts pixels, at 3 bytes each, and moves on by each source's width.
        uint8_t* row = frame->GetBits(static_cast<uint32_t>(y)) + 3 * left;
        for (long x = 0; x < w; ++x) {
          RGBQUAD c = from.GetPixelColor(x, y, true);
          row[3 * x] = c.rgbBlue;
          row[3 * x + 1] = c.rgbGreen;
          row[3 * x + 2] = c.rgbRed;
        }
      }
      left += w;
    }
    frame->SetFrameDelay(delay);
    frame->SetTransIndex(-1);
    // A GIF frame holds at most 256 colours, so the 24-bit strip needs a palette before encoding.
    if (!frame->DecreaseBppAuto(true))
      return E_FAIL;
    frames.push_back(std::move(frame));
  }
  std::vector<CxImage*> list;
  for (auto& f : frames)
    list.push_back(f.get());
  CxImageGIF encoder;
  CxMemFile mem;
  mem.Open();
  if (!encoder.Encode(&mem, list.data(), static_cast<int>(list.size())))
    return E_FAIL;
  const int32_t size = mem.Size();
  // false leaves the buffer with mem, so the bytes are copied out while mem still lives.
  uint8_t* bytes = mem.GetBuffer(false);
  out.assign(bytes, bytes + size);
  return S_OK;
}

}  // namespace

// The target stream gets its first byte only after the whole animation is encoded in memory;
// exceptions become E_FAIL.
long Merge(const std::vector<CxFile*>& sources, const std::vector<int>& offsets, CxFile* target, DWORD delay) {
  try {
    if (!target || sources.size() != offsets.size())
      return E_FAIL;
    std::vector<uint8_t> out;
    long hr = MergeToBytes(sources, offsets, delay, out);
    if (hr == S_OK && !gifkit::WriteAll(target, out))
      hr = E_FAIL;
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

long Merge(const std::vector<CNVStringW>& sources, const std::vector<int>& offsets, LPCWSTR target, DWORD delay) {
  try {
    if (!target || !*target || sources.size() != offsets.size())
      return E_FAIL;
    std::vector<std::unique_ptr<CxFile>> files;
    std::vector<CxFile*> streams;
    for (const CNVStringW& path : sources) {
      CxFile* file = nullptr;
      // An empty path skips the open and leaves file null, so the test below catches it together
      // with a failed open.
      if (!path.IsEmpty())
        CreatexFile(&file, path, gifkit::kModeSource);
      if (!file)
        return E_FAIL;
      files.emplace_back(file);
      streams.push_back(file);
    }
    std::vector<uint8_t> out;
    long hr = MergeToBytes(streams, offsets, delay, out);
    // The target is made only once the whole animation is.
    if (hr == S_OK && !gifkit::WriteTarget(target, gifkit::kModeTarget, out.data(), out.size()))
      hr = E_FAIL;
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace Util::GIF
