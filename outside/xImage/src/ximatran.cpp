// Geometry: resampling, cropping and rotation.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "Codecs.h"

namespace {

// Hands the result to iDst, or into `self` when there is none.
bool Deliver(CxImage& self, CxImage& result, CxImage* iDst) {
  // The result was built in a separate picture, so the source stays whole until this copy, and
  // iDst may even be the source itself.
  if (iDst)
    iDst->Copy(result);
  else
    self.Copy(result);
  return true;
}

// Copies the fields that are not pixels.
void CopyFields(const CxImage& from, CxImage& to) {
  // Size, depth and type are left out because Create has already set them on the target.
  to.SetTransIndex(from.GetTransIndex());
  to.SetTransColor(from.GetTransColor());
  to.SetFrameDelay(from.GetFrameDelay());
  to.SetComment(from.GetComment());
  to.SetLoops(from.GetLoops());
  to.SetDisposalMethod(from.GetDisposalMethod());
  to.AlphaPaletteEnable(from.AlphaPaletteIsEnabled());
}

// One source pixel's share in an output pixel. The weights of one output position add up to 1,
// apart from rounding, so brightness is kept.
struct Tap {
  long index;
  double weight;
};
using Taps = std::vector<Tap>;

// For each of n output positions along an axis of `size` source pixels, the source pixels and weights.
std::vector<Taps> AxisTaps(long size, long n) {
  std::vector<Taps> taps(static_cast<size_t>(n));
  // Source pixels per output pixel: above 1 the axis shrinks.
  const double f = static_cast<double>(size) / n;
  for (long i = 0; i < n; ++i) {
    Taps& t = taps[static_cast<size_t>(i)];
    if (f > 1) {
      // Output i covers the source span from..to, and each pixel weighs by the part of it inside.
      // Shrinking 5 to 2 gives f = 2.5, so output 0 takes pixels 0 and 1 at 0.4 each and pixel 2
      // at 0.2.
      const double from = i * f, to = (i + 1) * f;
      for (long s = static_cast<long>(from); s < size && s < to; ++s) {
        const double cover = std::min<double>(s + 1, to) - std::max<double>(s, from);
        // Slivers that come only from floating-point rounding are dropped.
        if (cover > 1e-12)
          t.push_back(Tap{s, cover / f});
      }
    } else {
      // Growing 2 to 4 gives f = 0.5: output 1 falls at 0.25, so pixel 0 weighs 0.75 and pixel 1
      // weighs 0.25. Output 0 would fall at -0.25 and is clamped to 0, which repeats the edge
      // pixel. With equal sizes each output hits its own pixel exactly.
      const double s = std::clamp((i + 0.5) * f - 0.5, 0.0, static_cast<double>(size - 1));
      const long s0 = static_cast<long>(s), s1 = std::min(s0 + 1, size - 1);
      const double frac = s - s0;
      t.push_back(Tap{s0, 1 - frac});
      if (s1 != s0 && frac > 0)
        t.push_back(Tap{s1, frac});
    }
  }
  return taps;
}

}  // namespace

bool CxImage::Resample(long newx, long newy, int mode, CxImage* iDst) {
  // The signs are tested before the casts, since a negative length would turn into a huge unsigned
  // one; the product is taken in 64 bits so that it can't wrap before the comparison.
  if (!IsValid() || newx <= 0 || newy <= 0 || static_cast<uint64_t>(newx) * static_cast<uint64_t>(newy) > CXIMAGE_MAX_PIXELS)
    return false;
  const long w = m_width, h = m_height;
  const bool alpha = AlphaIsValid();
  CxImage out;
  if (mode == 0) {
    // On 24 bits, one axis after the other: bilinear where the axis grows (pixel centres map onto each
    // other), the average of the covered area where it shrinks, so that no source pixel is skipped.
    CxImage wide(*this);
    // Palette indexes can't be averaged, so the colours come from a widened copy.
    if (!wide.IncreaseBpp(24) || !out.Create(newx, newy, 24, m_type))
      return false;
    if (alpha)
      out.AlphaCreate();
    const std::vector<Taps> tx = AxisTaps(w, newx), ty = AxisTaps(h, newy);
    const int channels = alpha ? 4 : 3;
    // Rows of the source resampled across, as doubles.
    std::vector<double> across(static_cast<size_t>(h) * newx * channels);
    // First pass: each source row is brought to the new width while the height stays h. Alpha is
    // read from this picture's own plane.
    for (long y = 0; y < h; ++y) {
      const uint8_t* src = wide.GetBits(y);
      const uint8_t* a = alpha ? AlphaGetPointer(0, y) : nullptr;
      double* dst = across.data() + static_cast<size_t>(y) * newx * channels;
      for (long x = 0; x < newx; ++x) {
        double v[4] = {0, 0, 0, 0};
        for (const Tap& t : tx[x]) {
          for (int k = 0; k < 3; ++k)
            v[k] += src[3 * t.index + k] * t.weight;
          if (a)
            v[3] += a[t.index] * t.weight;
        }
        for (int k = 0; k < channels; ++k)
          dst[static_cast<size_t>(x) * channels + k] = v[k];
      }
    }
    // Second pass: rows of the intermediate are mixed by the vertical weights. Values are rounded
    // to bytes only here, so the error of the first pass isn't rounded in twice.
    for (long y = 0; y < newy; ++y) {
      uint8_t* dst = out.GetBits(y);
      uint8_t* a = alpha ? out.AlphaGetPointer(0, y) : nullptr;
      for (long x = 0; x < newx; ++x) {
        double v[4] = {0, 0, 0, 0};
        for (const Tap& t : ty[y]) {
          const double* src = across.data() + (static_cast<size_t>(t.index) * newx + x) * channels;
          for (int k = 0; k < channels; ++k)
            v[k] += src[k] * t.weight;
        }
        for (int k = 0; k < 3; ++k)
          dst[3 * x + k] = static_cast<uint8_t>(std::clamp(lround(v[k]), 0L, 255L));
        if (a)
          a[x] = static_cast<uint8_t>(std::clamp(lround(v[3]), 0L, 255L));
      }
    }
  } else {
    // Fast: the nearest source pixel, at the source's depth.
    if (!out.Create(newx, newy, m_bpp, m_type))
      return false;
    // Indexes are copied unchanged below, so they need the same palette to keep their colours.
    if (m_bpp <= 8)
      out.SetPalette(m_palette.data(), GetNumColors());
    if (alpha)
      out.AlphaCreate();
    // The source column for each target column is worked out once and reused for all rows. Going
    // from 4 to 2 columns picks 1 and 3, the pixels at the centres of the target columns.
    std::vector<long> sx(newx);
    for (long x = 0; x < newx; ++x)
      sx[x] = std::min(w - 1, static_cast<long>((x + 0.5) * w / newx));
    for (long y = 0; y < newy; ++y) {
      long sy = std::min(h - 1, static_cast<long>((y + 0.5) * h / newy));
      if (m_bpp == 24) {
        const uint8_t* src = GetBits(sy);
        uint8_t* dst = out.GetBits(y);
        for (long x = 0; x < newx; ++x)
          memcpy(dst + 3 * x, src + 3 * sx[x], 3);
      } else {
        for (long x = 0; x < newx; ++x)
          out.SetPixelIndex(x, y, GetPixelIndex(sx[x], sy));
      }
      if (alpha)
        for (long x = 0; x < newx; ++x)
          out.AlphaSet(x, y, AlphaGet(sx[x], sy));
    }
  }
  CopyFields(*this, out);
  return Deliver(*this, out, iDst);
}

bool CxImage::Crop(long left, long top, long right, long bottom, CxImage* iDst) {
  if (!IsValid())
    return false;
  const long w = m_width, h = m_height;
  // The rectangle is in screen coordinates, top row 0, with right and bottom exclusive. Parts
  // outside the picture are cut off, and a rectangle with nothing left fails.
  left = std::clamp(left, 0L, w);
  right = std::clamp(right, 0L, w);
  top = std::clamp(top, 0L, h);
  bottom = std::clamp(bottom, 0L, h);
  if (right <= left || bottom <= top)
    return false;
  CxImage out;
  if (!out.Create(right - left, bottom - top, m_bpp, m_type))
    return false;
  if (m_bpp <= 8)
    out.SetPalette(m_palette.data(), GetNumColors());
  if (AlphaIsValid())
    out.AlphaCreate();
  for (long y = 0; y < bottom - top; ++y) {
    // With h = 10, top = 2 and bottom = 5, output row 0 reads stored row 5, which is screen row 4,
    // the lowest one kept.
    long sy = h - bottom + y;  // rows are bottom-up
    for (long x = 0; x < right - left; ++x) {
      if (m_bpp == 24)
        memcpy(out.GetBits(y) + 3 * x, GetBits(sy) + 3 * (left + x), 3);
      else
        out.SetPixelIndex(x, y, GetPixelIndex(left + x, sy));
      if (AlphaIsValid())
        out.AlphaSet(x, y, AlphaGet(left + x, sy));
    }
  }
  CopyFields(*this, out);
  return Deliver(*this, out, iDst);
}

namespace {

// A quarter turn: counter-clockwise (left) or clockwise.
bool QuarterTurn(CxImage& self, bool left, CxImage* iDst) {
  if (!self.IsValid())
    return false;
  const long w = self.GetWidth(), h = self.GetHeight();
  CxImage out;
  // Width and height change places.
  if (!out.Create(h, w, self.GetBpp(), self.GetType()))
    return false;
  if (self.GetBpp() <= 8)
    out.SetPalette(self.GetPalette(), self.GetNumColors());
  if (self.AlphaIsValid())
    out.AlphaCreate();
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      // Both rows count from the bottom. For w = 3 and h = 2, the bottom-left pixel (0, 0) goes to
      // (1, 0), bottom right, on a left turn and to (0, 2), top left, on a right turn.
      long nx = left ? h - 1 - y : y, ny = left ? x : w - 1 - x;
      if (self.GetBpp() == 24)
        memcpy(out.GetBits(ny) + 3 * nx, self.GetBits(y) + 3 * x, 3);
      else
        out.SetPixelIndex(nx, ny, self.GetPixelIndex(x, y));
      if (self.AlphaIsValid())
        out.AlphaSet(nx, ny, self.AlphaGet(x, y));
    }
  CopyFields(self, out);
  return Deliver(self, out, iDst);
}

}  // namespace

bool CxImage::RotateLeft(CxImage* iDst) {
  return QuarterTurn(*this, true, iDst);
}

bool CxImage::RotateRight(CxImage* iDst) {
  return QuarterTurn(*this, false, iDst);
}

bool CxImage::Rotate(float angle, CxImage* iDst) {
  if (!IsValid())
    return false;
  // fmod keeps the sign, so negative angles are moved into 0..360: -90 becomes 270, a left turn.
  double a = fmod(static_cast<double>(angle), 360.0);
  if (a < 0)
    a += 360;
  // Quarter turns are exact.
  if (a == 0) {
    CxImage same(*this);
    return Deliver(*this, same, iDst);
  }
  if (a == 90)
    return RotateRight(iDst);
  if (a == 270)
    return RotateLeft(iDst);
  if (a == 180) {
    // Two right turns make the half turn; the first goes into a temporary, so this picture is
    // still unchanged if it fails.
    CxImage half;
    return RotateRight(&half) && half.RotateRight(iDst ? iDst : this);
  }
  CxImage wide(*this);
  if (!wide.IncreaseBpp(24))
    return false;
  const double rad = a * M_PI / 180.0, cs = cos(rad), sn = sin(rad);
  const long w = m_width, h = m_height;
  // The target is the bounding box of the turned picture: 100 x 50 at 45 degrees needs 106.07 each
  // way, so 107. Taking off 1e-6 stops rounding noise from adding an empty row or column.
  const long nw = static_cast<long>(ceil(fabs(w * cs) + fabs(h * sn) - 1e-6));
  const long nh = static_cast<long>(ceil(fabs(w * sn) + fabs(h * cs) - 1e-6));
  CxImage out;
  if (!out.Create(std::max(1L, nw), std::max(1L, nh), 24, m_type))
    return false;
  // The target gets an alpha plane even if the source has none, because its corners lie outside
  // the source.
  out.AlphaCreate();
  const bool alpha = AlphaIsValid();
  const double cx = w / 2.0, cy = h / 2.0, ncx = out.GetWidth() / 2.0, ncy = out.GetHeight() / 2.0;
  // Screen coordinates (y down); the turn is clockwise on screen. Each target pixel samples the source
  // bilinearly, pixels outside the source being transparent black.
  auto sample = [&](long x, long sy, int k) -> double {
    if (x < 0 || sy < 0 || x >= w || sy >= h)
      return 0;
    long y = h - 1 - sy;
    if (k == 3)
      return alpha ? AlphaGet(x, y) : 255;
    return wide.GetBits(y)[3 * x + k];
  };
  for (long oy = 0; oy < static_cast<long>(out.GetHeight()); ++oy)
    for (long ox = 0; ox < static_cast<long>(out.GetWidth()); ++ox) {
      double dx = ox + 0.5 - ncx, dy = oy + 0.5 - ncy;
      // Runs the turn backwards, from target to source, so every target pixel gets a value and no
      // holes appear. The halves convert between pixel indexes and pixel centres.
      double sx = dx * cs + dy * sn + cx - 0.5, sy = -dx * sn + dy * cs + cy - 0.5;
      // floor is needed because a cast rounds towards zero: -0.3 must give -1 with tx = 0.7, so
      // that the outside neighbour gets its share.
      long x0 = static_cast<long>(floor(sx)), y0 = static_cast<long>(floor(sy));
      double tx = sx - x0, ty = sy - y0;
      double v[4];
      for (int k = 0; k < 4; ++k)
        v[k] = (sample(x0, y0, k) * (1 - tx) + sample(x0 + 1, y0, k) * tx) * (1 - ty) +
               (sample(x0, y0 + 1, k) * (1 - tx) + sample(x0 + 1, y0 + 1, k) * tx) * ty;
      // Colours weighted by their alpha so that the black outside does not darken the edge.
      double wsum = 0, c[3] = {0, 0, 0};
      for (int dyy = 0; dyy < 2; ++dyy)
        for (int dxx = 0; dxx < 2; ++dxx) {
          // Halfway between an opaque pixel of value 200 and the outside, only the opaque one has
          // weight, so the colour stays 200 while alpha drops to 128.
          double wt = (dxx ? tx : 1 - tx) * (dyy ? ty : 1 - ty) * sample(x0 + dxx, y0 + dyy, 3);
          wsum += wt;
          for (int k = 0; k < 3; ++k)
            c[k] += wt * sample(x0 + dxx, y0 + dyy, k);
        }
      uint8_t* px = out.GetBits(out.GetHeight() - 1 - oy) + 3 * ox;
      // With no opaque neighbour wsum is 0, and the test avoids dividing by it.
      for (int k = 0; k < 3; ++k)
        px[k] = static_cast<uint8_t>(std::clamp(lround(wsum > 0 ? c[k] / wsum : 0), 0L, 255L));
      out.AlphaSet(ox, out.GetHeight() - 1 - oy, static_cast<uint8_t>(std::clamp(lround(v[3]), 0L, 255L)));
    }
  CopyFields(*this, out);
  // The result is 24-bit and has no palette, so the index just copied by CopyFields no longer
  // applies; this must come after it.
  out.SetTransIndex(-1);
  return Deliver(*this, out, iDst);
}
