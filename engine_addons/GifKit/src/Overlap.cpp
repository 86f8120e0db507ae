// Overlap: one animated GIF centred over another, frame by frame.
#include <GifKit/GifKit.h>
#include <win/com.h>
#include <xImage/xmemfile.h>

#include <memory>

#include "Support.h"

namespace Util::GIF {

namespace {

// Encodes the frames with a default encoder into bytes.
bool EncodeFrames(std::vector<std::unique_ptr<CxImage>>& frames, std::vector<uint8_t>& out) {
  // The list only borrows the frames; the caller's vector keeps owning them through the encoding.
  std::vector<CxImage*> list;
  for (auto& f : frames)
    list.push_back(f.get());
  CxImageGIF encoder;
  CxMemFile mem;
  mem.Open();
  if (!encoder.Encode(&mem, list.data(), static_cast<int>(list.size())))
    return false;
  const int32_t size = mem.Size();
  uint8_t* bytes = mem.GetBuffer(false);
  out.assign(bytes, bytes + size);
  return true;
}

// Builds each output frame at the second GIF's size: a copy of its frame with the first's frame
// mixed in, shifted so that the overhang is cut off evenly. Both GIFs repeat until their cycles
// meet.
long OverlapToBytes(CxFile* first, CxFile* second, DWORD delay, std::vector<uint8_t>& out) {
  if (!first || !second)
    return E_FAIL;
  gifkit::GifFrames a(first), b(second);
  const uint64_t na = static_cast<uint64_t>(a.Count()), nb = static_cast<uint64_t>(b.Count());
  if (na == 0 || nb == 0)
    return E_FAIL;
  // Frame 0 gives the size for the whole GIF, and reading it needs the count test above.
  const long wa = a[0].GetWidth(), ha = a[0].GetHeight(), wb = b[0].GetWidth(), hb = b[0].GetHeight();
  // The first must be at least as large in both directions, which also keeps the halved
  // differences below from being negative.
  if (wa < wb || ha < hb)
    return E_FAIL;
  // Least common multiple: 4 and 6 frames give 4 / 2 * 6 = 12, so the first plays three times and
  // the second twice.
  const uint64_t n = na / gifkit::Gcd(na, nb) * nb;
  // The sources' frames and the output's, together.
  const uint64_t pixels = na * static_cast<uint64_t>(wa) * static_cast<uint64_t>(ha) +
                          (nb + n) * static_cast<uint64_t>(wb) * static_cast<uint64_t>(hb);
  if (n > gifkit::kMaxFrames || pixels > gifkit::kMaxPixels)
    return E_INVALIDARG;
  // The first's centre over the second's (from the top left, rows counted from the bottom).
  const long dx = (wa - wb) >> 1, dy = (ha - hb) >> 1;
  // With heights 11 and 8, dy is 1 and y is -(3 - 1) = -2: two rows are cut at the bottom and one
  // at the top.
  const long x = -dx, y = -(ha - hb - dy);
  std::vector<std::unique_ptr<CxImage>> frames;
  for (uint64_t i = 0; i < n; ++i) {
    auto frame = std::make_unique<CxImage>(CXIMAGE_FORMAT_GIF);
    // The copy comes first because it sets the frame's size and the picture that the mix draws on.
    frame->Copy(b[static_cast<int>(i % nb)]);
    frame->MixFrom(a[static_cast<int>(i % na)], x, y);
    frame->SetFrameDelay(delay);
    // Clears any transparent index that came with the copy.
    frame->SetTransIndex(-1);
    if (!frame->DecreaseBppAuto(true))
      return E_FAIL;
    frames.push_back(std::move(frame));
  }
  return EncodeFrames(frames, out) ? S_OK : E_FAIL;
}

}  // namespace

long Overlap(CxFile* first, CxFile* second, CxFile* target, DWORD delay) {
  try {
    if (!target)
      return E_FAIL;
    std::vector<uint8_t> out;
    long hr = OverlapToBytes(first, second, delay, out);
    if (hr == S_OK && !gifkit::WriteAll(target, out))
      hr = E_FAIL;
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

long Overlap(LPCWSTR first, LPCWSTR second, LPCWSTR target, DWORD delay) {
  try {
    if (!first || !second || !target || !*target)
      return E_FAIL;
    CxFile* a = nullptr;
    CxFile* b = nullptr;
    // A failed open is not tested here: it leaves the pointer null, and OverlapToBytes answers
    // null with E_FAIL.
    CreatexFile(&a, first, gifkit::kModeSource);
    CreatexFile(&b, second, gifkit::kModeSource);
    std::unique_ptr<CxFile> holdA(a), holdB(b);
    std::vector<uint8_t> out;
    long hr = OverlapToBytes(a, b, delay, out);
    // The target is made only once the whole animation is.
    if (hr == S_OK && !gifkit::WriteTarget(target, gifkit::kModeTarget, out.data(), out.size()))
      hr = E_FAIL;
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace Util::GIF
