/*
 * Reduces the colours of a picture to a palette with an octree. AddPixels feeds every pixel to
 * AddColor, which sums it into a leaf, and merges nodes with ReduceTree whenever there are more
 * leaves than allowed. BuildPalette then averages each leaf into a colour, so it must follow
 * AddPixels. The leaf count and the per-level lists of reducible nodes are shared by these steps
 * and have to stay in line with the tree.
 */
#include <xImage/Quantizer.h>

#include <vector>

// Zero limits become 1. The depth stops at 8 because AddColor takes one bit of each 8-bit channel
// per level.
CQuantizer::CQuantizer(UINT maxColors, UINT colorBits, UINT outputColors)
    : m_maxColors(maxColors < 1 ? 1 : maxColors),
      m_outputColors(outputColors < 1 ? 1 : outputColors),
      m_colorBits(colorBits < 1 ? 1 : colorBits > 8 ? 8 : colorBits) {}

CQuantizer::~CQuantizer() {
  DeleteTree(m_root);
}

void CQuantizer::DeleteTree(Node* node) {
  if (!node)
    return;
  for (Node* c : node->child)
    DeleteTree(c);
  delete node;
}

// A node at full depth is a leaf and is counted; a node above it goes to the head of its level's
// list, where ReduceTree finds it.
CQuantizer::Node* CQuantizer::CreateNode(UINT level) {
  Node* n = new Node;
  if (level == m_colorBits) {
    n->leaf = true;
    ++m_leafCount;
  } else {
    n->next = m_reducible[level];
    m_reducible[level] = n;
  }
  return n;
}

// Walks down from the root, creating missing nodes, until it meets a leaf, which after a reduction
// may lie above full depth. The child index takes one bit each of red, green and blue, highest
// first: 255, 0, 128 gives bits 1, 0, 1 at level 0, so child 5.
void CQuantizer::AddColor(BYTE r, BYTE g, BYTE b, BYTE a) {
  Node** slot = &m_root;
  for (UINT level = 0;; ++level) {
    if (!*slot)
      *slot = CreateNode(level);
    Node* n = *slot;
    if (n->leaf) {
      ++n->pixelCount;
      n->red += r;
      n->green += g;
      n->blue += b;
      n->alpha += a;
      return;
    }
    const int shift = 7 - static_cast<int>(level);
    const int idx = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
    slot = &n->child[idx];
  }
}

// Turns one node of the deepest reducible level into a leaf holding its children's sums. Three
// children merged into one lower the leaf count by 2; a single child leaves it unchanged, which is
// why AddPixels calls this in a loop.
void CQuantizer::ReduceTree() {
  int level = static_cast<int>(m_colorBits) - 1;
  while (level > 0 && !m_reducible[level])
    --level;
  Node* n = m_reducible[level];
  if (!n)
    return;
  m_reducible[level] = n->next;
  UINT children = 0;
  for (Node*& c : n->child) {
    if (!c)
      continue;
    // The deepest-first order makes every child a leaf: the level below has no reducible node left.
    n->pixelCount += c->pixelCount;
    n->red += c->red;
    n->green += c->green;
    n->blue += c->blue;
    n->alpha += c->alpha;
    DeleteTree(c);
    c = nullptr;
    ++children;
  }
  n->leaf = true;
  if (children > 0)
    m_leafCount -= children - 1;
}

int CQuantizer::AddPixels(const BITMAPINFOHEADER* h, const RGBQUAD* palette, UINT paletteCount, const BYTE* bits,
                          size_t bitsSize) {
  if (!h || !bits || h->biWidth <= 0 || h->biHeight == 0)
    return 0;
  const UINT bpp = h->biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
    return 0;
  const unsigned long long width = static_cast<unsigned long long>(h->biWidth);
  const unsigned long long height = h->biHeight < 0 ? -static_cast<long long>(h->biHeight) : h->biHeight;
  // Rows are padded to 4 bytes: 10 pixels of 4 bits are 40 bits, so 8 bytes.
  const unsigned long long row = ((width * bpp + 31) / 32) * 4;
  if (row * height > bitsSize)
    return 0;
  if (bpp <= 8 && (!palette || paletteCount == 0))
    return 0;
  for (unsigned long long y = 0; y < height; ++y) {
    const BYTE* p = bits + y * row;
    for (unsigned long long x = 0; x < width; ++x) {
      if (bpp == 24) {
        AddColor(p[3 * x + 2], p[3 * x + 1], p[3 * x], 0);
      } else {
        // The leftmost pixel sits in the high bits: the upper nibble at 4 bits, bit 7 at 1 bit.
        UINT idx = bpp == 8 ? p[x] : bpp == 4 ? (p[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F : (p[x >> 3] >> (7 - (x & 7))) & 1;
        // An index past the palette counts as its last entry.
        const RGBQUAD& c = palette[idx < paletteCount ? idx : paletteCount - 1];
        AddColor(c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved);
      }
      while (m_leafCount > m_maxColors)
        ReduceTree();
    }
  }
  return 1;
}

void CQuantizer::FillPalette(Node* node, RGBQUAD* palette, UINT& index) {
  if (!node)
    return;
  if (node->leaf) {
    const UINT n = node->pixelCount ? node->pixelCount : 1;
    palette[index] = RGBQUAD{static_cast<BYTE>(node->blue / n), static_cast<BYTE>(node->green / n),
                             static_cast<BYTE>(node->red / n), static_cast<BYTE>(node->alpha / n)};
    node->index = index++;
    return;
  }
  for (Node* c : node->child)
    FillPalette(c, palette, index);
}

void CQuantizer::CollectLeaves(Node* node, RGBQUAD* colours, UINT* counts, UINT& index) {
  if (!node)
    return;
  if (node->leaf) {
    const UINT n = node->pixelCount ? node->pixelCount : 1;
    colours[index] = RGBQUAD{static_cast<BYTE>(node->blue / n), static_cast<BYTE>(node->green / n),
                             static_cast<BYTE>(node->red / n), static_cast<BYTE>(node->alpha / n)};
    counts[index] = node->pixelCount;
    node->index = index++;
    return;
  }
  for (Node* c : node->child)
    CollectLeaves(c, colours, counts, index);
}

UINT CQuantizer::GetColorCount() const {
  return m_leafCount < m_outputColors ? m_leafCount : m_outputColors;
}

void CQuantizer::BuildPalette(RGBQUAD* palette) {
  if (!palette)
    return;
  if (m_outputColors >= 16) {
    UINT index = 0;
    // Sized by the leaf count, as FillPalette writes one entry per leaf with no bound of its own.
    std::vector<RGBQUAD> all(m_leafCount);
    FillPalette(m_root, all.data(), index);
    for (UINT i = 0; i < index && i < m_outputColors; ++i)
      palette[i] = all[i];
    return;
  }
  const UINT n = m_leafCount;
  std::vector<RGBQUAD> colours(n);
  std::vector<UINT> counts(n);
  UINT index = 0;
  CollectLeaves(m_root, colours.data(), counts.data(), index);
  if (n <= m_outputColors) {
    for (UINT i = 0; i < n; ++i)
      palette[i] = colours[i];
    return;
  }
  // Each output colour: the pixel-weighted mean of its share of the leaves.
  for (UINT j = 0; j < m_outputColors; ++j) {
    // Splits the leaves in tree order into nearly equal runs: 10 leaves for 4 colours give 0-1,
    // 2-4, 5-6 and 7-9. With more leaves than colours, no run is empty.
    const UINT from = j * n / m_outputColors, to = (j + 1) * n / m_outputColors;
    unsigned long long sum[4] = {0, 0, 0, 0}, weight = 0;
    for (UINT k = from; k < to; ++k) {
      sum[0] += static_cast<unsigned long long>(colours[k].rgbRed) * counts[k];
      sum[1] += static_cast<unsigned long long>(colours[k].rgbGreen) * counts[k];
      sum[2] += static_cast<unsigned long long>(colours[k].rgbBlue) * counts[k];
      sum[3] += static_cast<unsigned long long>(colours[k].rgbReserved) * counts[k];
      weight += counts[k];
    }
    if (!weight)
      weight = 1;
    palette[j] = RGBQUAD{static_cast<BYTE>(sum[2] / weight), static_cast<BYTE>(sum[1] / weight),
                         static_cast<BYTE>(sum[0] / weight), static_cast<BYTE>(sum[3] / weight)};
  }
}
