// The grouped list's item frames: templates, binding frames to the rows in view, the frame cache, placement,
// and the relayout and refresh passes built on them.
#include <CantixHBWrapper/ZLList.h>

#include <deque>

#include "ZLListView/FrameCacheMgr.h"

namespace {

// Shows the rows with a small pool of frames instead of one frame per row. Relayout updates the
// scroll bar and runs LayoutPass, which returns frames that left the visible range to the cache,
// takes or creates frames for rows entering it, binds their data, asks the owner to fill them and
// places them from top to bottom. rowMaps_ finds a frame by row and frameRows_ a row by frame.
// While the control is frozen these passes do nothing.
CComPtr<IHBElement> ElementOf(IUnknown* p) {
  CComPtr<IHBElement> e;
  if (p)
    p->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&e));
  return e;
}

void ChildSettings(IHBElement* element, bool below) {
  CComQIPtr<IHBFrame> f(element);
  if (!f)
    return;
  f->put_SkipHiddenLayout(TRUE);
  f->put_WheelToParent(TRUE);
  if (below)
    f->put_ClipChildren(TRUE);
}

}  // namespace

// Finds the next row to draw, stepping over a collapsed group in one jump. With starts 0, 3 and 7
// and group 1 collapsed, row 4 leads straight to row 7. The result never exceeds end.
int CZLList::NextShown(int row, int end) const {
  while (row < end) {
    int g = GroupOfRow(row);
    if (g < 0)
      return end;  // rows past the groups are all hidden
    if (row == starts_[g] || groups_[g].bExpand)
      return row;
    row = starts_[g] + groups_[g].nRows;  // the rest of a collapsed group
  }
  return end;
}

STDMETHODIMP CZLList::AddItemTemplate(int index, LPCWSTR xtml) {
  // templates_ and rowMaps_ run in parallel and must grow together. Appending moves no existing
  // template, so the bound frames can stay.
  if (index == -1) {
    templates_.emplace_back(xtml ? xtml : L"");
    rowMaps_.emplace_back();
    ResetVisibleRange();
    return S_OK;
  }
  if (index < 0 || index > static_cast<int>(templates_.size()))
    return E_FAIL;
  // The frames go back under the template that made them, before it moves.
  ReleaseAllFrames();
  templates_.insert(templates_.begin() + index, CComBSTR(xtml ? xtml : L""));
  rowMaps_.insert(rowMaps_.begin() + index, std::map<int, CComPtr<IHBFrame>>());
  ResetVisibleRange();
  Refresh(-1);
  return S_OK;
}

// Climbs from any element inside a row to the view; the last element before the view is the item
// frame. Both outputs are -1 on failure once the pointers have been checked.
STDMETHODIMP CZLList::RowFromFrame(IUnknown* element, int* row, int* column) {
  if (!row || !column)
    return E_FAIL;
  *row = *column = -1;
  CComQIPtr<IHBFrame> asFrame(element);
  if (!element || !asFrame || !view_)
    return E_FAIL;
  CComPtr<IHBElement> viewEl = ElementOf(view_);
  CComPtr<IHBElement> cur = ElementOf(element), prev;
  while (cur) {
    if (cur == viewEl) {
      CComQIPtr<IHBFrame> item(prev.p);
      auto it = item ? frameRows_.find(item.p) : frameRows_.end();
      if (it == frameRows_.end())
        return E_FAIL;
      *row = it->second.first;
      *column = it->second.second;
      return S_OK;
    }
    CComPtr<IHBElement> parent;
    cur->get_Parent(&parent);
    prev = cur;
    cur = parent;
  }
  return E_FAIL;
}

// Emptying the row map is what makes the next layout pass bind every row in view again.
void CZLList::ReleaseAllFrames() {
  if (templates_.empty() || rowMaps_.empty())
    return;
  auto& map = rowMaps_[0];
  for (auto& [row, frame] : map)
    cache_->Put(templates_[0], frame);
  map.clear();
}

// Prefers a cached frame and builds one from the markup otherwise. created tells LayoutPass
// whether the frame must still be added to the view; an empty result leaves the slot null, so a
// later pass tries again.
CComPtr<IHBFrame> CZLList::TakeFrame(const CComBSTR& xtml, bool* created) {
  *created = false;
  CComPtr<IHBFrame> frame = cache_->Take(xtml);
  if (frame)
    return frame;
  CComPtr<IHBElement> el;
  if (FAILED(Util::HB::RawCreateHBElementByXtml(xtml.m_str, &el, nullptr, nullptr, 1)) || !el)
    return {};
  frame = CComQIPtr<IHBFrame>(el.p);
  if (!frame)
    return {};
  PrepareNewFrame(frame);
  *created = true;
  return frame;
}

void CZLList::PrepareNewFrame(IHBFrame* frame) {
  frame->put_SkipHiddenLayout(TRUE);
  frame->put_ClipChildren(TRUE);
  frame->put_Name(L"");
  // Parks the new frame far outside the view until LayoutPass gives it its place.
  frame->put_Location(-10000, -10000);
  LONG n = 0;
  frame->get_ChildCount(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IHBElement> child;
    if (SUCCEEDED(frame->GetChild(i, &child)) && child)
      ChildSettings(child, false);
  }
  // A press inside a row must not take the keyboard focus from the list.
  if (CComQIPtr<IHBFrameSettings> settings{frame})
    settings->put_ItemFrame(TRUE);
}

// Gives the frame and everything beneath it the same data object, walking the tree level by level.
// A head is marked by item -1 as well as by bHead.
void CZLList::BindData(IHBFrame* frame, const Triple& t) {
  CComPtr<INVData> data;
  if (!Util::Data::CreateNVData(&data.p) || !data)
    return;
  data->PutInt(L"nGroup", t.group);
  data->PutInt(L"nItemInGroup", t.head ? -1 : t.item);
  data->PutBool(L"bHead", t.head);
  frame->put_Data(data);
  std::deque<std::pair<CComPtr<IHBElement>, int>> queue;
  queue.emplace_back(ElementOf(frame), 0);
  while (!queue.empty()) {
    auto [el, depth] = queue.front();
    queue.pop_front();
    LONG n = 0;
    el->get_ChildCount(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IHBElement> child;
      if (FAILED(el->GetChild(i, &child)) || !child)
        continue;
      child->put_Data(data);
      // Direct children of the item frame have depth 0 here and get no clipping setting; deeper
      // levels do.
      ChildSettings(child, depth > 0);
      queue.emplace_back(child, depth + 1);
    }
  }
}

void CZLList::Notify(UINT code, int row, const Triple& t, IHBFrame* frame) {
  if (!sink_)
    return;
  ZLListItemNotify n{code, row, t.group, t.head ? -1 : t.item, t.head, nullptr, frame, nullptr};
  sink_->OnItemNotify(&n);
  // The owner may fill in text or an object for any code. They aren't used on this path, so they
  // are freed here, whereas GetRowText passes the text on.
  if (n.text)
    SysFreeString(n.text);
  if (n.extra)
    n.extra->Release();
}

// Returns a borrowed pointer, or null for a row without a frame, such as one out of view.
IHBFrame* CZLList::FrameOfRow(int row) const {
  if (rowMaps_.empty())
    return nullptr;
  auto it = rowMaps_[0].find(row);
  return it == rowMaps_[0].end() ? nullptr : it->second.p;
}

// A row of -1 asks the owner to fill every shown row; any other value limits that to the one row,
// while placement still covers them all.
void CZLList::LayoutPass(int row) {
  if (Frozen())
    return;
  if (view_)
    view_->BeginUpdate();
  ClampScroll();
  int nf = 0, ne = 0, off = 0;
  ComputeVisibleRange(scrollY_, &nf, &ne, &off);
  if (!templates_.empty() && !rowMaps_.empty()) {
    const CComBSTR& T = templates_[0];
    auto& map = rowMaps_[0];
    // Rows that left the range (or were hidden in it) give their frames back at once, to be taken by the rows
    // entering it.
    for (auto it = map.begin(); it != map.end();) {
      // The range is half open: nf is in it and ne isn't.
      if (it->first < nf || it->first >= ne || IsHidden(it->first)) {
        if (it->second) {
          cache_->Put(T, it->second);
          it->second->put_Hidden(TRUE);
        }
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    if (T.Length() > 0) {
      // Hidden rows (the items of collapsed groups) take no frame: a collapsed group of any size costs nothing.
      for (int r = NextShown(nf, ne); r < ne; r = NextShown(r + 1, ne)) {
        Triple t = TripleOf(r);
        auto& slot = map[r];
        if (!slot) {
          bool created = false;
          slot = TakeFrame(T, &created);
          if (slot) {
            // Data is bound before the owner is notified, so its handlers find the frame's row
            // already set.
            BindData(slot, t);
            if (created) {
              if (view_)
                view_->AddFrame(slot, 0);
              ++createdFrames_;
              Notify(ZLLISTNOTIFY_CREATED, r, t, slot);
            }
            frameRows_[slot.p] = {r, 0};
          }
        }
        if (slot && (row == -1 || row == r))
          Notify(ZLLISTNOTIFY_BIND, r, t, slot);
        if (slot)
          slot->put_Hidden(FALSE);
      }
      const int w = ViewWidth();
      long long top = off;
      for (int r = NextShown(nf, ne); r < ne; r = NextShown(r + 1, ne)) {
        const int h = RowHeight(r);
        if (IHBFrame* f = FrameOfRow(r)) {
          RECT rc{-scrollX_, static_cast<LONG>(top), -scrollX_ + w, static_cast<LONG>(top + h)};
          f->put_FrameRect(rc);
        }
        top += h;
      }
    }
  }
  // Published last, so a pass skipped by freezing leaves the old range in force.
  first_ = nf;
  end_ = ne;
  firstOffset_ = off;
  if (view_)
    view_->EndUpdate();
}

void CZLList::InvalidateView() {
  if (view_)
    view_->Invalidate(nullptr);
  scrollPaint_ = false;
}

void CZLList::InvalidateRow(int row) {
  RECT rc;
  if (row < 0 || row >= totalRows_ || FAILED(GetRowRect(row, -1, &rc)))
    return;
  if (view_)
    view_->Invalidate(&rc);
  scrollPaint_ = false;
}

// Returns false when frozen, with nothing updated. A row limits the repaint to that row's
// rectangle; -1 repaints the view.
bool CZLList::Relayout(int row) {
  if (Frozen())
    return false;
  UpdateScrollBar();
  LayoutPass(row);
  if (row < 0)
    InvalidateView();
  else
    InvalidateRow(row);
  return true;
}

HRESULT CZLList::Refresh(int row) {
  if (Frozen())
    return E_FAIL;
  // Rows can move under a resting mouse, so a full refresh works out the hover row again from the
  // cursor. Outside the view, hit stays -1.
  if (row == -1) {
    POINT c{0, 0};
    GetCursorPos(&c);
    RECT vs = ViewScreenRect();
    int hit = -1, column = -1;
    if (c.x >= vs.left && c.x < vs.right && c.y >= vs.top && c.y < vs.bottom) {
      HitTest(c.x, c.y, &hit, &column);
      Control::put_MouseOver(FALSE);
    }
    HoverChange(hit);
  }
  ResetVisibleRange();
  Relayout(row);
  HoverState();
  return S_OK;
}
