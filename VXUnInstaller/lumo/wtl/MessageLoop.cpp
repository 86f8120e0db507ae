/*
 * Keeps the filters and idle handlers of one loop as plain pointers it does not own, so each must
 * be removed before it is destroyed. Both walks use a copy of the list and check the live list
 * before each call, which lets a callback remove itself or others. Additions made during a walk
 * count from the next one.
 */
#include "wtl/MessageLoop.h"

#include <algorithm>

namespace lumo::wtl {

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) {
  if (!filter)
    return FALSE;
  m_filters.push_back(filter);
  return TRUE;
}

BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  auto it = std::find(m_filters.begin(), m_filters.end(), filter);
  if (it == m_filters.end())
    return FALSE;
  // Takes out one entry only: a filter added twice needs two removals, and MessageFilterCount
  // tells how many are left.
  m_filters.erase(it);
  return TRUE;
}

BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
  if (!handler)
    return FALSE;
  m_idle.push_back(handler);
  return TRUE;
}

BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  auto it = std::find(m_idle.begin(), m_idle.end(), handler);
  if (it == m_idle.end())
    return FALSE;
  m_idle.erase(it);
  return TRUE;
}

int CMessageLoop::MessageFilterCount(CMessageFilter* filter) const {
  return static_cast<int>(std::count(m_filters.begin(), m_filters.end(), filter));
}

BOOL CMessageLoop::PreTranslateMessage(MSG* pMsg) {
  // A filter may remove itself (its window closing): walk a copy.
  std::vector<CMessageFilter*> filters = m_filters;
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
    // A filter asked earlier may have removed this one and even deleted it, so the copied pointer
    // is used only if the live list still has it.
    if (std::find(m_filters.begin(), m_filters.end(), *it) == m_filters.end())
      continue;
    if ((*it)->PreTranslateMessage(pMsg))
      return TRUE;
  }
  return FALSE;
}

BOOL CMessageLoop::OnIdle(int) {
  std::vector<CIdleHandler*> handlers = m_idle;
  if (handlers.empty())
    return FALSE;
  for (CIdleHandler* h : handlers) {
    if (std::find(m_idle.begin(), m_idle.end(), h) == m_idle.end())
      continue;
    if (!h->OnIdle())
      return FALSE;
  }
  return TRUE;
}

}  // namespace lumo::wtl
