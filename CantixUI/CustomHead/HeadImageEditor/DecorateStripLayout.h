#pragma once
// The decoration picker's paged strip: where each 48 x 48 thumbnail goes, how many make a page, paging by the
// arrow buttons, the wheel and the arrow keys, the buttons' state and which thumbnails are visible. Every page
// is exactly the container's width; a narrow strip is centred. UI thread only.
#include <win/gdi.h>

class DecorateStripLayout {
 public:
  static constexpr int kSpacing = 6;
  static constexpr int kItemSize = 48;

  struct Buttons {
    bool leftShown = false, leftEnabled = false, rightShown = false, rightEnabled = false;
  };

  // Starts over for a container of W x H (W 0 when its size cannot be read).
  void Begin(int width, int height);
  // The next item's position (x, 0).
  POINT AddItem();
  // After the items: items per page, page count, page 1; `centre` (the re-layout) also trims the last spacing
  // and centres a strip narrower than the container. Then the buttons and the visible range.
  void Finish(bool centre);

  void PreviousPage();
  void NextPage();
  // The keys act opposite to their arrows; each only when the button whose action it takes is usable.
  bool OnLeftArrow();
  bool OnRightArrow();
  // A positive delta pages back, otherwise forward, when the matching button is usable.
  bool OnWheel(int delta);

  int ItemsPerPage() const { return m_nPerPage; }
  int PageCount() const { return m_nPages; }
  int Page() const { return m_nPage; }
  int Items() const { return m_nItems; }
  int StripWidth() const { return m_nStripWidth; }
  int OffsetX() const { return m_nOffsetX; }
  int FirstVisible() const { return m_nFirst; }
  int LastVisible() const { return m_nLast; }
  const Buttons& GetButtons() const { return m_buttons; }
  // True once after the visible range changed (the picker then refills the visible thumbnails).
  bool TakeRangeChanged();

 private:
  void Update();

  int m_nWidth = 0, m_nHeight = 0;
  int m_nStripWidth = 0;
  int m_nPerPage = 0, m_nPage = 1, m_nItems = 0, m_nPages = 1, m_nOffsetX = 0;
  int m_nFirst = 0, m_nLast = 0;
  bool m_bRangeChanged = false;
  Buttons m_buttons;
};
