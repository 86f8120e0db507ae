// Colour depth, brightness/contrast and the HSL model.
#include <math.h>
#include <string.h>

#include <algorithm>

#include <xImage/Quantizer.h>

#include "Codecs.h"

namespace {

// The fields are in RGBQUAD order, blue first: {0, 0, 128, 0} is dark red.
const RGBQUAD kVga16[16] = {
    {0, 0, 0, 0},     {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0}, {128, 0, 0, 0},   {128, 0, 128, 0},
    {128, 128, 0, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}, {0, 0, 255, 0}, {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},   {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}};

// At 8 bits the index itself is the colour: three bits of red at the top, three of green, two of
// blue. Index 224 has red 7, green 0 and blue 0, which gives pure red.
std::vector<RGBQUAD> DefaultPalette(uint32_t nbit) {
  std::vector<RGBQUAD> pal(1u << nbit);
  if (nbit == 1) {
    pal[0] = RGBQUAD{0, 0, 0, 0};
    pal[1] = RGBQUAD{255, 255, 255, 0};
  } else if (nbit == 4) {
    std::copy(kVga16, kVga16 + 16, pal.begin());
  } else {
    for (uint32_t i = 0; i < 256; ++i)
      pal[i] = RGBQUAD{static_cast<BYTE>((i & 3) * 255 / 3), static_cast<BYTE>(((i >> 2) & 7) * 255 / 7),
                       static_cast<BYTE>((i >> 5) * 255 / 7), 0};
  }
  return pal;
}

// Nearest palette entry (least squared distance, the lowest index among equals) with a direct-mapped cache of
// recent colours. The search walks the entries in order of green outwards from the colour's green and stops
// once the green difference alone is no better than the best found.
class NearestColour {
 public:
  // The cache keys start at a value above any 24-bit colour, so an unused slot never matches.
  NearestColour(const RGBQUAD* pal, uint32_t n) : m_key(1u << 16, 0xFFFFFFFFu), m_index(1u << 16) {
    for (uint32_t i = 0; i < n; ++i)
      m_sorted.push_back(Entry{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue, static_cast<int>(i)});
    std::stable_sort(m_sorted.begin(), m_sorted.end(), [](const Entry& a, const Entry& b) { return a.g < b.g; });
  }
  // Expects channels of 0 to 255, as they are packed into the cache key. Two colours that share a
  // slot simply replace each other, since the full key is compared before the stored index is
  // used.
  uint8_t Find(int r, int g, int b) {
    uint32_t rgb = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
    uint32_t slot = (rgb * 2654435761u) >> 16;
    if (m_key[slot] == rgb)
      return m_index[slot];
    const long n = static_cast<long>(m_sorted.size());
    // hi starts at the first entry whose green is not below g and lo just under it; both then move
    // outwards.
    long hi = std::lower_bound(m_sorted.begin(), m_sorted.end(), g, [](const Entry& e, int v) { return e.g < v; }) -
              m_sorted.begin();
    long lo = hi - 1;
    long bestDistance = -1;
    int best = 0;
    auto consider = [&](const Entry& e) {
      long dr = e.r - r, dg = e.g - g, db = e.b - b;
      long d = dr * dr + dg * dg + db * db;
      // Entries are not visited in index order, so equal distances have to be settled by comparing
      // indexes.
      if (bestDistance < 0 || d < bestDistance || (d == bestDistance && e.index < best)) {
        bestDistance = d;
        best = e.index;
      }
    };
    while (lo >= 0 || hi < n) {
      bool went = false;
      if (hi < n) {
        long dg = m_sorted[hi].g - g;
        // Equality still counts, because such an entry may tie with a lower index. With a best
        // distance of 9, a green difference of 3 is examined and one of 4 closes this side, where
        // the differences can only grow.
        if (bestDistance < 0 || dg * dg <= bestDistance) {
          consider(m_sorted[hi++]);
          went = true;
        } else {
          hi = n;
        }
      }
      if (lo >= 0) {
        long dg = g - m_sorted[lo].g;
        if (bestDistance < 0 || dg * dg <= bestDistance) {
          consider(m_sorted[lo--]);
          went = true;
        } else {
          lo = -1;
        }
      }
      if (!went)
        break;
    }
    m_key[slot] = rgb;
    m_index[slot] = static_cast<uint8_t>(best);
    return static_cast<uint8_t>(best);
  }

 private:
  struct Entry {
    int r, g, b, index;
  };
  std::vector<Entry> m_sorted;
  std::vector<uint32_t> m_key;
  std::vector<uint8_t> m_index;
};

uint8_t Clamp(long v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// Builds the deeper picture in a temporary and swaps its pixels and palette in at the end, so a
// failed Create leaves this picture as it was. A depth already reached counts as success.
bool CxImage::IncreaseBpp(uint32_t nbit) {
  if (!IsValid() || (nbit != 4 && nbit != 8 && nbit != 24))
    return false;
  if (nbit <= m_bpp)
    return true;
  CxImage out;
  if (!out.Create(m_width, m_height, nbit, m_type))
    return false;
  if (nbit <= 8) {
    std::vector<RGBQUAD> pal(1u << nbit, RGBQUAD{0, 0, 0, 0});
    // The old colours keep their positions at the start of the larger palette, so the pixel
    // indexes can be copied unchanged.
    std::copy(m_palette.begin(), m_palette.end(), pal.begin());
    out.SetPalette(pal.data(), static_cast<uint32_t>(pal.size()));
    for (uint32_t y = 0; y < m_height; ++y)
      for (uint32_t x = 0; x < m_width; ++x)
        out.SetPixelIndex(x, y, GetPixelIndex(x, y));
    out.m_transIndex = m_transIndex;
  } else {
    for (uint32_t y = 0; y < m_height; ++y) {
      uint8_t* dst = out.GetBits(y);
      for (uint32_t x = 0; x < m_width; ++x) {
        RGBQUAD c = GetPaletteColor(GetPixelIndex(x, y));
        dst[3 * x] = c.rgbBlue;
        dst[3 * x + 1] = c.rgbGreen;
        dst[3 * x + 2] = c.rgbRed;
      }
    }
    // Without a palette the transparent colour itself must be kept; the index of 0 only marks that
    // there is one.
    if (m_transIndex >= 0) {
      out.m_transColor = GetPaletteColor(static_cast<uint8_t>(m_transIndex));
      out.m_transIndex = 0;
    }
  }
  std::swap(m_bits, out.m_bits);
  std::swap(m_palette, out.m_palette);
  m_bpp = nbit;
  m_effWidth = out.m_effWidth;
  m_transIndex = out.m_transIndex;
  m_transColor = nbit == 24 ? out.m_transColor : m_transColor;
  return true;
}

// A given palette must hold all 1 << nbit entries, even when clrimportant limits the search to the
// first of them. With a palette, a picture already at this depth is mapped again; without one it
// is left alone.
bool CxImage::DecreaseBpp(uint32_t nbit, bool errordiffusion, const RGBQUAD* palette, uint32_t clrimportant) {
  if (!IsValid() || (nbit != 1 && nbit != 4 && nbit != 8) || m_bpp < nbit)
    return false;
  if (m_bpp == nbit && !palette)
    return true;
  std::vector<RGBQUAD> pal = palette ? std::vector<RGBQUAD>(palette, palette + (1u << nbit)) : DefaultPalette(nbit);
  uint32_t searched = clrimportant && clrimportant < pal.size() ? clrimportant : static_cast<uint32_t>(pal.size());
  NearestColour nearest(pal.data(), searched);
  CxImage out;
  if (!out.Create(m_width, m_height, nbit, m_type))
    return false;
  out.SetPalette(pal.data(), static_cast<uint32_t>(pal.size()));
  // The error rows have a spare column at each end: pixel x uses slot x + 1, so its neighbours on
  // both sides can be written without tests at the edges.
  const long w = m_width, h = m_height;
  // Floyd-Steinberg from the top row down: 7/16 right, 3/16 below left, 5/16 below, 1/16 below right.
  std::vector<int> err[2] = {std::vector<int>((w + 2) * 3, 0), std::vector<int>((w + 2) * 3, 0)};
  for (long row = 0; row < h; ++row) {
    // Rows are stored bottom first, so the top one is h - 1.
    long y = h - 1 - row;
    std::vector<int>& here = err[row & 1];
    std::vector<int>& next = err[(row + 1) & 1];
    // This buffer still holds the errors that the previous row has used up.
    std::fill(next.begin(), next.end(), 0);
    for (long x = 0; x < w; ++x) {
      RGBQUAD c = GetPixelColor(x, y, false);
      int v[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
      // The errors are kept in sixteenths and divided only here, when the pixel takes up its sum.
      // Clamping keeps the channels within the range that Find expects.
      if (errordiffusion)
        for (int k = 0; k < 3; ++k)
          v[k] = Clamp(v[k] + here[(x + 1) * 3 + k] / 16);
      uint8_t idx = nearest.Find(v[0], v[1], v[2]);
      out.SetPixelIndex(x, y, idx);
      if (!errordiffusion)
        continue;
      const RGBQUAD& p = pal[idx];
      int got[3] = {p.rgbRed, p.rgbGreen, p.rgbBlue};
      for (int k = 0; k < 3; ++k) {
        // The weights 7, 3, 5 and 1 add up to 16. A value of 100 drawn as 128 has an error of -28;
        // the right neighbour receives -196, which alone lowers it by 12.
        int e = v[k] - got[k];
        here[(x + 2) * 3 + k] += e * 7;
        next[x * 3 + k] += e * 3;
        next[(x + 1) * 3 + k] += e * 5;
        next[(x + 2) * 3 + k] += e;
      }
    }
  }
  std::swap(m_bits, out.m_bits);
  std::swap(m_palette, out.m_palette);
  m_bpp = nbit;
  m_effWidth = out.m_effWidth;
  if (m_transIndex >= 0 && nbit < 24) {
    // A transparent colour of a 24-bit picture becomes the index nearest to it.
    RGBQUAD t = m_transColor;
    m_transIndex = nearest.Find(t.rgbRed, t.rgbGreen, t.rgbBlue);
  }
  return true;
}

// Contrast scales each channel around 128, then brightness shifts it. With contrast 50 and
// brightness 10, 200 becomes 72 * 1.5 + 138 = 246, while 0 falls below zero and is clamped.
bool CxImage::Light(long brightness, long contrast) {
  if (!IsValid())
    return false;
  float c = (100 + contrast) / 100.0f;
  brightness += 128;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = Clamp(static_cast<long>((i - 128) * c + brightness + 0.5f));
  // With a palette only its colours change; the pixel indexes stay.
  if (m_bpp <= 8) {
    for (RGBQUAD& p : m_palette) {
      p.rgbRed = table[p.rgbRed];
      p.rgbGreen = table[p.rgbGreen];
      p.rgbBlue = table[p.rgbBlue];
    }
    return true;
  }
  for (uint32_t y = 0; y < m_height; ++y) {
    uint8_t* row = GetBits(y);
    // Stops at the last pixel, leaving the padding of the row untouched.
    for (uint32_t i = 0; i < m_width * 3; ++i)
      row[i] = table[row[i]];
  }
  return true;
}

// Returns hue in rgbRed, saturation in rgbGreen and lightness in rgbBlue, each scaled to 0 to 255.
// Pure green has hue 2 / 6, saturation 1 and lightness 0.5, so it gives 85, 255, 128.
RGBQUAD CxImage::RGBtoHSL(RGBQUAD c) {
  double r = c.rgbRed / 255.0, g = c.rgbGreen / 255.0, b = c.rgbBlue / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double l = (mx + mn) / 2, h = 0, s = 0;
  // Greys skip this block, where d would be zero, and keep hue and saturation at 0.
  if (mx != mn) {
    double d = mx - mn;
    s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (mx == r)
      h = (g - b) / d;
    else if (mx == g)
      h = 2 + (b - r) / d;
    else
      h = 4 + (r - g) / d;
    h /= 6;
    // Hue is a circle: a colour with red highest and more blue than green comes out negative and
    // is moved up by a full turn.
    if (h < 0)
      h += 1;
  }
  RGBQUAD out;
  out.rgbRed = static_cast<BYTE>(lround(h * 255) & 0xFF);
  out.rgbGreen = static_cast<BYTE>(lround(s * 255));
  out.rgbBlue = static_cast<BYTE>(lround(l * 255));
  out.rgbReserved = c.rgbReserved;
  return out;
}

// Takes the field layout that RGBtoHSL returns. Rounding to bytes in both directions means that a
// round trip may differ slightly.
RGBQUAD CxImage::HSLtoRGB(RGBQUAD hsl) {
  double h = hsl.rgbRed / 255.0, s = hsl.rgbGreen / 255.0, l = hsl.rgbBlue / 255.0;
  double r = l, g = l, b = l;
  if (s > 0) {
    // q is the highest and p the lowest channel value, with the lightness midway between them.
    // Each channel reads the same curve a third of a turn apart, and t is wrapped into 0 to 1
    // first.
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    auto channel = [p, q](double t) {
      if (t < 0)
        t += 1;
      if (t > 1)
        t -= 1;
      if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
      if (t < 0.5)
        return q;
      if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
      return p;
    };
    r = channel(h + 1.0 / 3);
    g = channel(h);
    b = channel(h - 1.0 / 3);
  }
  RGBQUAD out;
  out.rgbRed = Clamp(lround(r * 255));
  out.rgbGreen = Clamp(lround(g * 255));
  out.rgbBlue = Clamp(lround(b * 255));
  out.rgbReserved = hsl.rgbReserved;
  return out;
}

// Derives up to 256 colours from the picture itself and maps the pixels onto them. A picture below
// 8 bits gives false, because DecreaseBpp does not accept a lower depth.
bool CxImage::DecreaseBppAuto(bool errordiffusion) {
  if (!IsValid())
    return false;
  CQuantizer quantizer(256, 8, 256);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = static_cast<LONG>(m_width);
  header.biHeight = static_cast<LONG>(m_height);
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(m_bpp);
  if (!quantizer.AddPixels(&header, GetPalette(), GetNumColors(), GetBits(), GetSize()))
    return false;
  RGBQUAD palette[256] = {};
  quantizer.BuildPalette(palette);
  return DecreaseBpp(8, errordiffusion, palette);
}

// Draws src over this picture, which is first converted to 24 bits if it has a palette. The
// offsets count from row 0, the bottom row.
void CxImage::MixFrom(CxImage& src, long xOffset, long yOffset) {
  if (!IsValid() || !src.IsValid() || (m_bpp < 24 && !IncreaseBpp(24)))
    return;
  const long sw = src.GetWidth(), sh = src.GetHeight(), w = m_width, h = m_height;
  // The area is clipped to both pictures: with an offset of -5, a source 20 wide covers columns 0
  // to 9 of a target 10 wide, starting at source column 5. Without overlap the loops do not run.
  const long x0 = std::max(0L, xOffset), y0 = std::max(0L, yOffset);
  const long x1 = std::min(w, xOffset + sw), y1 = std::min(h, yOffset + sh);
  // Alpha takes precedence: the transparent colour is consulted only when the source has no alpha.
  const bool alpha = src.AlphaIsValid(), keyed = !alpha && src.GetTransIndex() >= 0;
  for (long y = y0; y < y1; ++y) {
    uint8_t* row = GetBits(static_cast<uint32_t>(y));
    for (long x = x0; x < x1; ++x) {
      const long sx = x - xOffset, sy = y - yOffset;
      if (keyed && src.IsTransparent(sx, sy))
        continue;
      RGBQUAD c = src.GetPixelColor(sx, sy, alpha);
      uint8_t* p = row + 3 * x;
      if (!alpha || c.rgbReserved == 255) {
        p[0] = c.rgbBlue;
        p[1] = c.rgbGreen;
        p[2] = c.rgbRed;
      } else if (c.rgbReserved) {
        const int a = c.rgbReserved;
        // Adding 127 rounds the division by 255. For 200 over 100 at alpha 128 this is 38427 / 255
        // = 150. Zero alpha skips the pixel altogether.
        p[0] = static_cast<uint8_t>((c.rgbBlue * a + p[0] * (255 - a) + 127) / 255);
        p[1] = static_cast<uint8_t>((c.rgbGreen * a + p[1] * (255 - a) + 127) / 255);
        p[2] = static_cast<uint8_t>((c.rgbRed * a + p[2] * (255 - a) + 127) / 255);
      }
    }
  }
}
