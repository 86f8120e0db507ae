/*
 * Places thumbnails of one size in a row and works out paging, button states and the visible
 * range. Begin, AddItem once for each thumbnail and then Finish must run in that order, because
 * Finish derives the paging from the item count and strip width gathered before it. Paging slides
 * the offset by one container width and ends in Update, whose button states the key and wheel
 * handlers test before they page again.
 */
#include "CustomHead/HeadImageEditor/DecorateStripLayout.h"

#include <stdlib.h>

#include <algorithm>

void DecorateStripLayout::Begin(int width, int height) {
  m_nWidth = width;
  m_nHeight = height;
  m_nStripWidth = 0;
  m_nPerPage = 0;
  m_nPage = 1;
  m_nItems = 0;
  m_nPages = 1;
  m_nOffsetX = 0;
}

POINT DecorateStripLayout::AddItem() {
  ++m_nItems;
  const int page = m_nWidth == 0 ? 1 : (kSpacing + kItemSize) * m_nItems / m_nWidth + 1;
  // An item never straddles a page edge: it starts the next page instead.
  if (m_nStripWidth + kItemSize > m_nWidth * page && m_nWidth > 0)
    m_nStripWidth = m_nWidth * page;
  POINT at{m_nStripWidth, 0};
  m_nStripWidth += kItemSize + kSpacing;
  return at;
}

void DecorateStripLayout::Finish(bool centre) {
  // The last item on a page needs no spacing after it, hence the added spacing: a width of 210
  // holds (6 + 210) / 54 = 4 items, and 9 items then make (9 + 3) / 4 = 3 pages.
  m_nPerPage = std::min((kSpacing + m_nWidth) / (kSpacing + kItemSize), m_nItems);
  m_nPage = 1;
  if (m_nPerPage != 0)
    m_nPages = (m_nItems + m_nPerPage - 1) / m_nPerPage;
  if (centre) {
    m_nStripWidth -= kSpacing;
    if (m_nStripWidth < m_nWidth)
      m_nOffsetX = (m_nWidth - m_nStripWidth) / 2;
  }
  Update();
}

void DecorateStripLayout::Update() {
  m_buttons = Buttons{true, m_buttons.leftEnabled, true, m_buttons.rightEnabled};
  if (m_nPage == 1) {
    m_buttons = Buttons{};
    if (m_nItems > m_nPerPage)
      m_buttons = Buttons{true, false, true, true};
  } else if (m_nPage == m_nPages) {
    m_buttons.leftEnabled = true;
    m_buttons.rightEnabled = false;
  } else {
    m_buttons.leftEnabled = m_buttons.rightEnabled = true;
  }
  int first, last;
  if (m_nStripWidth < m_nWidth) {
    first = 0;
    last = m_nPerPage;
  } else {
    // The offset is negative after paging forward: one page on at width 210 it is -210, giving
    // first 216 / 54 = 4 and last 4 + 4 = 8.
    first = (abs(m_nOffsetX) + 6) / (kSpacing + 48);
    last = first + (m_nWidth + 6) / (kSpacing + 48);
  }
  if (first != m_nFirst || last != m_nLast)
    m_bRangeChanged = true;
  m_nFirst = first;
  m_nLast = last;
}

void DecorateStripLayout::PreviousPage() {
  // Nothing here checks for a previous page; OnRightArrow does so through the left button's state.
  m_nOffsetX += m_nWidth;
  --m_nPage;
  Update();
}

void DecorateStripLayout::NextPage() {
  m_nOffsetX -= m_nWidth;
  ++m_nPage;
  Update();
}

bool DecorateStripLayout::OnLeftArrow() {
  if (!m_buttons.rightShown || !m_buttons.rightEnabled)
    return false;
  NextPage();
  return true;
}

bool DecorateStripLayout::OnRightArrow() {
  if (!m_buttons.leftShown || !m_buttons.leftEnabled)
    return false;
  PreviousPage();
  return true;
}

bool DecorateStripLayout::OnWheel(int delta) {
  return delta > 0 ? OnRightArrow() : OnLeftArrow();
}

bool DecorateStripLayout::TakeRangeChanged() {
  const bool changed = m_bRangeChanged;
  m_bRangeChanged = false;
  return changed;
}
