#pragma once
// CQuantizer: octree colour quantization (after Gervautz and Purgathofer). Pixels go into a colour tree of
// `colorBits` levels; whenever it holds more than `maxColors` leaves, the deepest most recently made reducible
// node is folded into a leaf. BuildPalette then gives one entry per leaf (the mean of its pixels). One instance
// per picture, one thread.
#include <win/gdi.h>

#include <array>
#include <cstddef>

class CQuantizer {
 public:
  CQuantizer(UINT maxColors, UINT colorBits, UINT outputColors);
  virtual ~CQuantizer();
  CQuantizer(const CQuantizer&) = delete;
  CQuantizer& operator=(const CQuantizer&) = delete;

  // Adds every pixel of a DIB: bottom-up rows padded to 4 bytes, 1, 4 or 8 bits through `palette`
  // (`paletteCount` entries; the entry's fourth byte is the alpha) or 24 bits of blue, green, red (alpha 0).
  // `bitsSize` bytes are readable at `bits`. 1 when added; 0 for another bit count or a DIB that does not fit.
  int AddPixels(const BITMAPINFOHEADER* header, const RGBQUAD* palette, UINT paletteCount, const BYTE* bits,
                size_t bitsSize);
  // Fills `palette` with GetColorCount() entries (the caller's array holds the output colour count).
  void BuildPalette(RGBQUAD* palette);
  UINT GetColorCount() const;
  UINT GetLeafCount() const { return m_leafCount; }

 private:
  struct Node {
    bool leaf = false;
    UINT pixelCount = 0;
    UINT red = 0, green = 0, blue = 0, alpha = 0;
    std::array<Node*, 8> child{};
    Node* next = nullptr;  // in its level's reducible list
    UINT index = 0;
  };
  void AddColor(BYTE r, BYTE g, BYTE b, BYTE a);
  Node* CreateNode(UINT level);
  void ReduceTree();
  static void DeleteTree(Node* node);
  void FillPalette(Node* node, RGBQUAD* palette, UINT& index);
  void CollectLeaves(Node* node, RGBQUAD* colours, UINT* counts, UINT& index);

  Node* m_root = nullptr;
  UINT m_leafCount = 0;
  std::array<Node*, 9> m_reducible{};
  UINT m_maxColors;
  UINT m_outputColors;
  UINT m_colorBits;
};
