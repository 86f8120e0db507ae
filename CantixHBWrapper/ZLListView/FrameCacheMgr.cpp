/*
 * Stores list item frames in one queue per template string. Put appends to the queue and Take
 * removes from its front, both finding it through Pool.
 */
#include "ZLListView/FrameCacheMgr.h"

#include <cwchar>

// Compares the text, not the pointers. A null string counts as empty, so both share one queue.
bool CFrameCacheMgr::Less::operator()(const CComBSTR& a, const CComBSTR& b) const {
  return std::wcscmp(a.m_str ? a.m_str : L"", b.m_str ? b.m_str : L"") < 0;
}

CFrameCacheMgr::~CFrameCacheMgr() {
  pools_.clear();
}

std::deque<CComPtr<IHBFrame>>& CFrameCacheMgr::Pool(const CComBSTR& xtml) {
  // Creates the queue on first use, so asking for an unknown template leaves an empty one behind,
  // which adds nothing to Count.
  return pools_[xtml];
}

void CFrameCacheMgr::Put(const CComBSTR& xtml, IHBFrame* frame) {
  if (!frame)
    return;
  // The elements inside keep their data until the frame is bound again.
  frame->put_Data(nullptr);
  frame->put_Hidden(TRUE);
  Pool(xtml).emplace_back(frame);
}

CComPtr<IHBFrame> CFrameCacheMgr::Take(const CComBSTR& xtml) {
  auto& pool = Pool(xtml);
  if (pool.empty())
    return {};
  // Copied before the pop, so the frame keeps a reference throughout. It comes out still hidden
  // and without data; the caller binds and shows it.
  CComPtr<IHBFrame> frame = pool.front();
  pool.pop_front();
  return frame;
}

size_t CFrameCacheMgr::Count() const {
  size_t n = 0;
  for (const auto& [key, pool] : pools_)
    n += pool.size();
  return n;
}
