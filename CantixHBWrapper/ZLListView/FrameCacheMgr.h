#pragma once
// Item frames of a grouped list that scrolled out of view, kept per template for reuse (oldest first). Owned by
// the list; holds one reference per cached frame. UI thread.
#include <HB/HB.h>
#include <win/com.h>

#include <deque>
#include <map>

class CFrameCacheMgr {
 public:
  CFrameCacheMgr() = default;
  CFrameCacheMgr(const CFrameCacheMgr&) = delete;
  CFrameCacheMgr& operator=(const CFrameCacheMgr&) = delete;
  virtual ~CFrameCacheMgr();

  // Gives a frame back: its own data cleared, hidden, queued behind the others of its template.
  void Put(const CComBSTR& xtml, IHBFrame* frame);
  // The oldest cached frame of the template (null when none).
  CComPtr<IHBFrame> Take(const CComBSTR& xtml);
  size_t Count() const;

 private:
  struct Less {
    bool operator()(const CComBSTR& a, const CComBSTR& b) const;
  };
  std::deque<CComPtr<IHBFrame>>& Pool(const CComBSTR& xtml);
  std::map<CComBSTR, std::deque<CComPtr<IHBFrame>>, Less> pools_;
};
