// The grouped list under the mouse and the keyboard: selection rules, focus and hover rows, rubber-band
// selection with automatic scrolling, the start of a drag, keyboard navigation and the events to the owner.
#include <CantixHBWrapper/ZLList.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The result can be null when creation fails, which is why callers test it before filling it in.
CComPtr<INVData> NewData() {
  CComPtr<INVData> d;
  Util::Data::CreateNVData(&d.p);
  return d;
}

// Two interface pointers to one COM object may differ in value, so both are brought to IHBElement
// before they are compared. A null argument, or an object without that interface, counts as
// different.
bool SameElement(IUnknown* a, IUnknown* b) {
  if (!a || !b)
    return false;
  CComPtr<IHBElement> ea, eb;
  a->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&ea));
  b->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&eb));
  return ea && ea == eb;
}

// Whether `frame` is `root` or lies inside it.
bool Inside(IHBFrame* frame, IUnknown* root) {
  if (!frame || !root)
    return false;
  CComPtr<IHBElement> cur;
  frame->QueryInterface(IID_IHBElement, reinterpret_cast<void**>(&cur));
  while (cur) {
    if (SameElement(cur, root))
      return true;
    // A new pointer is used for each step because CComPtr expects to be empty when its address is
    // taken; writing straight into cur would trip its assertion or leak a reference.
    CComPtr<IHBElement> parent;
    cur->get_Parent(&parent);
    cur = parent;
  }
  return false;
}

}  // namespace

// ---- selection ----

void CZLList::Select(int row) {
  // Range loops such as AdjustRange can pass -1 or totalRows_ here, so the bounds test is part of
  // normal operation and not just a guard against bad callers.
  if (!InTable(row))
    return;
  if (selectedCount_ > 0) {
    // A multiple selection stays inside one group, and a head is only ever selected alone.
    const int g = GroupOfRow(row);
    // selectedRows_ is ordered and each group is one run of rows, so checking the lowest and
    // highest selected row is enough to cover those between. A refused row leaves the old
    // selection as it was; to move to another group, callers must run ClearSelection first.
    if (IsHead(row) || GroupOfRow(*selectedRows_.begin()) != g || GroupOfRow(*selectedRows_.rbegin()) != g)
      return;
  }
  if (!IsSelected(row)) {
    SetSelectedBit(row, true);
    FireSelChange(row, true);
    if (WindowActive())
      AccEvent(EVENT_OBJECT_FOCUS, row);
    // Tested after SetSelectedBit, so a count of 1 means that this row is the whole selection and
    // accessibility clients hear of a new selection, not of an addition.
    AccEvent(selectedCount_ == 1 ? EVENT_OBJECT_SELECTION : EVENT_OBJECT_SELECTIONADD, row);
  }
  Relayout(row);
}

void CZLList::Deselect(int row) {
  if (!InTable(row))
    return;
  if (IsSelected(row)) {
    SetSelectedBit(row, false);
    FireSelChange(row, true);
    AccEvent(EVENT_OBJECT_SELECTIONREMOVE, row);
  }
  Relayout(row);
}

// Empties the selection in one go, without a selection-change event for each row. The set is
// swapped out before the loop, so the Relayout calls inside it already see an empty selection.
STDMETHODIMP CZLList::ClearSelection() {
  Control::BeginUpdate();
  std::set<int> rows;
  rows.swap(selectedRows_);
  selectedCount_ = 0;
  for (int row : rows) {
    if (InTable(row))
      flags_[row] &= ~kSelected;
    // Rows out of view have nothing bound or painted to redo.
    if (row >= first_ && row < end_)
      Relayout(row);
  }
  Control::EndUpdate();
  HoverChange(-1);
  selectedCount_ = 0;
  return S_OK;
}

// Taking the focus also scrolls the row fully into view. Giving it up does something only if this
// row still holds it, so a late call for an old row cannot clear a newer focus.
void CZLList::SetFocusRow(int row, bool on) {
  if (!InTable(row))
    return;
  if (on) {
    focusRow_ = row;
    EnsureVisible(row, FALSE);
  } else if (focusRow_ == row) {
    focusRow_ = -1;
  }
}

// ---- events ----

CComPtr<INVData> CZLList::RowData(int row, bool headAsBool) {
  // Builds the position part that the row events share. A head is reported as item -1. The key
  // bHead is stored as a bool or as an int depending on the event, so a caller's choice of
  // headAsBool is part of what its handlers see.
  CComPtr<INVData> d = NewData();
  if (!d)
    return d;
  Triple t = TripleOf(row);
  d->PutInt(L"nGroup", t.group);
  d->PutInt(L"nItemInGroup", t.head ? -1 : t.item);
  if (headAsBool)
    d->PutBool(L"bHead", t.head);
  else
    d->PutInt(L"bHead", t.head);
  return d;
}

// Asks the owner a yes-or-no question through the data itself: bHandle goes out as FALSE and is
// read back once Fire returns, so a handler has to set it during the call. Without data the answer
// is no.
bool CZLList::FireAsked(DWORD id, INVData* data) {
  if (!data)
    return false;
  data->PutBool(L"bHandle", FALSE);
  Fire(id, data);
  BOOL handled = FALSE;
  data->GetBool(L"bHandle", &handled);
  return handled != FALSE;
}

void CZLList::FireSelChange(int row, bool headAsBool) {
  if (CComPtr<INVData> d = RowData(row, headAsBool))
    Fire(ZLLISTEVT_SELCHANGE, d);
}

// Fires even if the row has not changed, in which case bMouseMove is false. hoverRow_ is replaced
// last, because the old row's position and frame are read from it and a handler still finds the
// old value there.
void CZLList::HoverChange(int row) {
  if (CComPtr<INVData> d = NewData()) {
    Triple t = TripleOf(row), old = TripleOf(hoverRow_);
    d->PutInt(L"nItemInGroup", t.head ? -1 : t.item);
    d->PutInt(L"nGroup", t.group);
    d->PutBool(L"bHead", t.head);
    d->PutUInt(L"nItemFrame", static_cast<UINT>(reinterpret_cast<uintptr_t>(FrameOfRow(row))));
    d->PutInt(L"nOldGroup", old.group);
    d->PutInt(L"nOldItemInGroup", old.head ? -1 : old.item);
    d->PutInt(L"bOldHead", old.head);
    d->PutUInt(L"nItemOldFrame", static_cast<UINT>(reinterpret_cast<uintptr_t>(FrameOfRow(hoverRow_))));
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    d->PutBool(L"bMouseMove", row != hoverRow_);
    Fire(ZLLISTEVT_HOVER, d);
  }
  hoverRow_ = row;
}

// Reports the current hover row again without a move, for instance after its state changed; with
// no hover row it stays silent.
void CZLList::HoverState() {
  if (hoverRow_ < 0)
    return;
  if (CComPtr<INVData> d = RowData(hoverRow_, false)) {
    Triple t = TripleOf(hoverRow_);
    d->PutUInt(L"nItemFrame", static_cast<UINT>(reinterpret_cast<uintptr_t>(FrameOfRow(hoverRow_))));
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    d->PutBool(L"bMouseMove", FALSE);
    Fire(ZLLISTEVT_HOVER, d);
  }
}

// ---- the rubber band ----

POINT CZLList::ContentPoint(POINT screen) {
  // Adding the scroll position ties the point to the rows instead of the window. Client y 50 at
  // scrollY_ 200 becomes 250, and the band's start keeps that value while the list scrolls beneath
  // it.
  POINT p = screen;
  Util::HB::ScreenPoint2ClientPoint(static_cast<IHBFrame*>(static_cast<IZLList*>(this)), &p);
  p.x += scrollX_;
  p.y += scrollY_;
  return p;
}

// A miss becomes a row just outside the table: -1 above the list, totalRows_ otherwise. The band
// then reaches through to the first or last row.
int CZLList::BandEndRow(int hit, LONG screenY) {
  if (hit >= 0)
    return hit;
  return screenY < ViewScreenRect().top ? -1 : totalRows_;
}

// Moves the far end of the band from o to n around the fixed row a, touching just the rows that
// differ. The row a itself is left alone, and callers must store n as the next o.
void CZLList::AdjustRange(int a, int o, int n) {
  if (o == n)
    return;
  // The end crossed the anchor. With a 5, o 8 and n 3, rows 6 to 8 are deselected and then 4 and 3
  // selected. The product is taken in 64 bits so that distant rows cannot overflow it.
  if ((static_cast<long long>(o) - a) * (static_cast<long long>(n) - a) < 0) {
    const int toO = o > a ? 1 : -1, toN = -toO;
    for (int r = a + toO; r != o + toO; r += toO)
      Deselect(r);
    for (int r = a + toN; r != n + toN; r += toN)
      Select(r);
  } else if (std::llabs(static_cast<long long>(n) - a) > std::llabs(static_cast<long long>(o) - a)) {
    // The band grew on one side: with a 5, o 7 and n 10, rows 8, 9 and 10 are added.
    const int step = n > o ? 1 : -1;
    for (int r = o + step; r != n + step; r += step)
      Select(r);
  } else {
    // The band shrank: with a 5, o 10 and n 7, rows 10, 9 and 8 are dropped and 7 stays selected.
    const int step = n > o ? 1 : -1;
    for (int r = o; r != n; r += step)
      Deselect(r);
  }
  Relayout(-1);
}

void CZLList::UpdateBandFrame() {
  if (!band_)
    return;
  if (!bandActive_) {
    band_->put_Hidden(TRUE);
    return;
  }
  // The corners are kept in content pixels, so scrolling is taken off again here. Minimum and
  // maximum sort them, since the user may drag up or to the left.
  RECT rc{std::min(bandStart_.x, bandEnd_.x) - scrollX_, std::min(bandStart_.y, bandEnd_.y) - scrollY_,
          std::max(bandStart_.x, bandEnd_.x) - scrollX_, std::max(bandStart_.y, bandEnd_.y) - scrollY_};
  band_->put_FrameRect(rc);
  band_->put_Hidden(FALSE);
}

// A nonzero autoStep_ stands for a running timer, here and in OnMouseMove, so the two must change
// together.
void CZLList::EndBandTimer() {
  if (autoStep_ != 0) {
    autoStep_ = 0;
    NVTimer::EraseTimerCallback(timer_.get(), kBandTimer);
  }
}

// Runs on the timer while the pointer rests outside the view, when no mouse moves arrive. After
// each scroll it reads the cursor again, because the same screen point now lies over another row,
// and extends the selection to it.
void CZLList::AutoScrollTick() {
  if (!bandActive_) {
    autoStep_ = 0;
    NVTimer::EraseTimerCallback(timer_.get(), kBandTimer);
    return;
  }
  if (scrollY_ != 0 || autoStep_ >= 0)
    SetScrollPos(scrollY_ + autoStep_);
  POINT c{0, 0};
  GetCursorPos(&c);
  bandEnd_ = ContentPoint(c);
  int hit = -1, column = -1;
  HitTest(c.x, c.y, &hit, &column);
  const int end = BandEndRow(hit, c.y);
  AdjustRange(bandStartRow_, bandEndRow_, end);
  bandEndRow_ = end;
  UpdateBandFrame();
}

// ---- mouse ----

void CZLList::OnMouseMove(tagBaseArg* arg) {
  const POINT pt = HBArgPoint(arg);
  InvalidateRow(hoverRow_);
  int hit = -1, column = -1;
  HitTest(pt.x, pt.y, &hit, &column);
  // An exact comparison: with Shift or Ctrl held the value has more bits set, and neither the band
  // nor a pending drag advances.
  if (arg->p3 == MK_LBUTTON) {
    if (bandActive_) {
      bandEnd_ = ContentPoint(pt);
      const int end = BandEndRow(hit, pt.y);
      AdjustRange(bandStartRow_, bandEndRow_, end);
      bandEndRow_ = end;
      const int top = scrollY_, bottom = scrollY_ + ViewHeight();
      if (bandEnd_.y < top || bandEnd_.y > bottom) {
        // Tested before autoStep_ is overwritten, so the timer is started once per stay outside
        // the view.
        if (autoStep_ == 0)
          NVTimer::SetInterval(30, timer_.get(), kBandTimer);
        // The step is the distance outside the view, so scrolling speeds up as the pointer moves
        // away. With the view at 200 to 500, a band end at 520 scrolls 20 pixels per tick and one
        // at 190 scrolls -10.
        autoStep_ = bandEnd_.y > bottom ? bandEnd_.y - bottom : bandEnd_.y - top;
      } else {
        EndBandTimer();
      }
      UpdateBandFrame();
    }
    // Small jitters do not start a drag: from x 100, a move to 104 is ignored and 105 counts.
    if (dragPending_ && (std::abs(pt.x - pressPoint_.x) > 4 || std::abs(pt.y - pressPoint_.y) > 4)) {
      if (CComPtr<INVData> d = RowData(hit, true)) {
        Triple t = TripleOf(hit);
        d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
        Fire(ZLLISTEVT_DRAGBEGIN, d);
      }
      // Clearing the flag makes the event fire once per press and keeps OnLButtonUp from reducing
      // the selection to one row after a drag.
      dragPending_ = false;
      return;
    }
  }
  if (hit != hoverRow_) {
    InvalidateRow(hit);
    InvalidateRow(hoverRow_);
  }
  HoverChange(hit);
}

// The owner is asked first, and if it takes the press neither selection, focus nor band changes.
// Otherwise the modifier keys choose the selection rule, and a band starts unless a drag may
// follow.
void CZLList::OnLButtonDown(tagBaseArg* arg) {
  const POINT pt = HBArgPoint(arg);
  pressPoint_ = pt;
  int row = -1, column = -1;
  HitTest(pt.x, pt.y, &row, &column);
  if (CComPtr<INVData> d = RowData(row, true)) {
    Triple t = TripleOf(row);
    d->PutInt(L"nKeyFlag", static_cast<INT>(arg->p3));
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    d->PutInterface(L"pFrame", IID_IHBFrame, target_);
    if (FireAsked(ZLLISTEVT_LBUTTONDOWN, d))
      return;
  }
  const LONG_PTR keys = arg->p3;
  if (row != -1 && column != -1) {
    if (keys & MK_SHIFT) {
      ClearSelection();
      if (focusRow_ < 0) {
        Select(row);
      } else {
        // The range runs from the focus row to the pressed one in either direction: focus 6 and
        // row 3 select 3 to 6. Select still applies its one-group rule to each row. The focus then
        // moves, so the next Shift press measures from here.
        for (int r = std::min(focusRow_, row); r <= std::max(focusRow_, row); ++r)
          Select(r);
      }
      SetFocusRow(row, true);
    } else if (keys & MK_CONTROL) {
      if (IsSelected(row))
        Deselect(row);
      else
        Select(row);
      SetFocusRow(row, true);
    } else {
      BOOL drag = FALSE;
      Control::get_DragEnable(&drag);
      if (drag && IsSelected(row)) {
        // Pressing a row that is already selected may begin a drag of the whole selection, so it
        // is left intact for now; OnLButtonUp narrows it if no drag follows.
        dragPending_ = true;
      } else if (!IsHead(row)) {
        ClearSelection();
        SetFocusRow(row, true);
        Select(row);
        Relayout(-1);
      }
    }
    if (dragPending_)
      return;
    Relayout(-1);
  } else if (!keepSelectionStyle_) {
    ClearSelection();
    LayoutPass(-1);
    InvalidateView();
  }
  bandActive_ = true;
  bandStart_ = ContentPoint(pt);
  bandEnd_ = bandStart_;
  // Anchor and end start equal, so the first move measures its range from the pressed row, or from
  // an end of the list if no row was hit.
  bandStartRow_ = bandEndRow_ = BandEndRow(row, pt.y);
  FireSelChange(row, false);
}

void CZLList::OnLButtonUp(tagBaseArg* arg) {
  const POINT pt = HBArgPoint(arg);
  int row = -1, column = -1;
  HitTest(pt.x, pt.y, &row, &column);
  // The band's state is reset before the owner hears of the release, so its handler finds the band
  // already finished.
  if (bandActive_) {
    bandActive_ = false;
    bandStart_ = bandEnd_ = POINT{-1, -1};
    bandStartRow_ = bandEndRow_ = -1;
    EndBandTimer();
    if (band_)
      band_->put_Hidden(TRUE);
    Relayout(-1);
  }
  if (CComPtr<INVData> d = RowData(row, true)) {
    Triple t = TripleOf(row);
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    FireAsked(ZLLISTEVT_LBUTTONUP, d);
  }
  // The press on a selected row turned out to be a plain click, so the selection shrinks to the
  // row under the pointer.
  if (dragPending_) {
    ClearSelection();
    Select(row);
    Relayout(-1);
    FireSelChange(row, false);
    dragPending_ = false;
  }
}

void CZLList::OnRButtonDown(tagBaseArg* arg) {
  const POINT pt = HBArgPoint(arg);
  int row = -1, column = -1;
  HitTest(pt.x, pt.y, &row, &column);
  bool handled = false;
  if (CComPtr<INVData> d = RowData(row, true)) {
    Triple t = TripleOf(row);
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    handled = FireAsked(ZLLISTEVT_RBUTTONDOWN, d);
  }
  // A right press on a selected row keeps the whole selection, so that a command can act on all of
  // it; on another row the selection moves there first.
  if (!handled && !IsSelected(row) && !keepSelectionStyle_) {
    ClearSelection();
    Select(row);
  }
}

void CZLList::OnRButtonUp(tagBaseArg* arg) {
  const POINT pt = HBArgPoint(arg);
  int row = -1, column = -1;
  HitTest(pt.x, pt.y, &row, &column);
  if (CComPtr<INVData> d = RowData(row, true)) {
    Triple t = TripleOf(row);
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    FireAsked(ZLLISTEVT_RBUTTONUP, d);
  }
}

void CZLList::OnDoubleClick(tagBaseArg* arg) {
  const POINT pt = HBArgPoint(arg);
  int row = -1, column = -1;
  HitTest(pt.x, pt.y, &row, &column);
  if (row == -1 || column == -1)
    return;
  if (CComPtr<INVData> d = RowData(row, true)) {
    Triple t = TripleOf(row);
    d->PutInt(L"nItem", row);
    d->PutBool(L"bExpand", t.group >= 0 && groups_[t.group].bExpand);
    CComBSTR name;
    // target_ is the frame whose message OnMessage is handling, so the name belongs to the element
    // that was double-clicked and not to the list.
    if (target_)
      target_->get_Name(&name);
    d->PutString(L"strName", name.m_str ? name.m_str : L"");
    Fire(ZLLISTEVT_DBLCLICK, d);
  }
}

void CZLList::OnCancelBand() {
  if (!bandActive_)
    return;
  bandActive_ = false;
  bandStart_ = bandEnd_ = POINT{-1, -1};
  EndBandTimer();
}

void CZLList::OnPointerLeave() {
  InvalidateRow(hoverRow_);
  POINT c{0, 0};
  GetCursorPos(&c);
  RECT vs = ViewScreenRect();
  // A leave message can also come from a child while the pointer is still over the list, so the
  // actual cursor position decides whether the hover is dropped.
  if (!(c.x >= vs.left && c.x < vs.right && c.y >= vs.top && c.y < vs.bottom)) {
    Control::put_MouseOver(FALSE);
    HoverChange(-1);
  }
}

// ---- keyboard ----

void CZLList::OnKey(tagBaseArg* arg) {
  if (CComPtr<INVData> d = NewData()) {
    d->PutUInt(L"key", static_cast<UINT>(arg->p1));
    FireAsked(ZLLISTEVT_KEY, d);
  }
}

// True when the owner took the key: nothing else happens and the base does not see it.
bool CZLList::OnKeyDown(tagBaseArg* arg) {
  // The owner sees each key press, with or without focus; the list's own navigation needs the
  // focus. Each branch leaves its target in next.
  HoverChange(-1);
  if (CComPtr<INVData> d = NewData()) {
    d->PutUInt(L"uFlag", static_cast<UINT>(arg->p4));
    d->PutUInt(L"key", static_cast<UINT>(arg->p1));
    if (FireAsked(ZLLISTEVT_KEYDOWN, d))
      return true;
  }
  InitWheelState();
  if (!HasFocus())
    return false;
  const int F = focusRow_, T = totalRows_;
  // Row 0 is the first group's head, so nRows - 1 is that group's last row: a group of 11 rows
  // gives G 10.
  const int G = groups_.empty() ? 0 : groups_[0].nRows - 1;
  int next = F;
  // Clears before selecting, because Select refuses a row from another group while something is
  // selected. It does not store the focus; that happens once after the switch.
  auto moveTo = [&](int row) {
    Deselect(F);
    ClearSelection();
    Select(row);
  };
  switch (static_cast<UINT>(arg->p1)) {
    case VK_DELETE:
      // Rows may have gone while the focus number stayed: with F 12 and T 10 the focus falls back
      // to row 9.
      if (F >= T)
        next = T - 1;
      break;
    case VK_HOME:
      moveTo(1);
      next = 1;
      EnsureVisible(next, FALSE);
      break;
    case VK_END:
      moveTo(G);
      next = G;
      EnsureVisible(next, FALSE);
      break;
    case VK_PRIOR:
      // One page up, measured by the rows in view: first_ 40 and end_ 50 give 2 * 40 - 50 = 30.
      // Row 1 is the lowest target, which passes over the head at row 0. The selection is not
      // moved.
      next = std::max(2 * first_ - end_, 1);
      EnsureVisible(next, FALSE);
      break;
    case VK_NEXT:
      next = std::min(2 * end_ - first_, G - 1);
      EnsureVisible(next, FALSE);
      break;
    case VK_DOWN:
      if (F < 0) {
        next = headHeight_ == 0 ? 1 : 0;
        Select(next);
      } else {
        if (F < T && F + 1 < T) {
          next = F + 1;
          // Steps over a head to the first row behind it. T - F > 2 makes sure that row exists; if
          // there is none, or it is a head as well, the focus stays.
          if (IsHead(F + 1))
            next = T - F > 2 && !IsHead(F + 2) ? F + 2 : F;
          if (next < T && next != F)
            moveTo(next);
          else
            next = F;
        }
        EnsureVisible(next, FALSE);
      }
      break;
    case VK_UP:
      if (F > 1 && F - 1 < T) {
        next = F - 1;
        if (IsHead(F - 1)) {
          // A head above is skipped, and a second one directly above it too: with a head at 5, F 6
          // goes to 4, or to 3 if 4 is also a head.
          if (F > 2)
            next = IsHead(F - 2) ? F - 3 : F - 2;
          else
            next = F;
        }
        if (next > 0 && next != F)
          moveTo(next);
        else
          next = F;
      }
      EnsureVisible(next, FALSE);
      break;
    case VK_RIGHT:
      if (headHeight_ > 0) {
        if (InTable(F) && IsHead(F) && !groups_[GroupOfRow(F)].bExpand)
          SetGroupExpand(GroupOfRow(F), TRUE);
        EnsureVisible(F, FALSE);
      }
      break;
    case VK_LEFT:
      if (headHeight_ > 0 && InTable(F)) {
        const int g = GroupOfRow(F);
        // From an item the first press goes to its group's head; a second press, now on the head,
        // collapses the group.
        if (g >= 0 && !IsHead(F)) {
          next = starts_[g];
          moveTo(next);
        } else if (g >= 0 && groups_[g].bExpand) {
          SetGroupExpand(g, FALSE);
        }
        EnsureVisible(next, FALSE);
      }
      break;
    default:
      break;
  }
  // Written after the branches, so any focus set while the switch ran is replaced. Keys without a
  // branch keep F.
  focusRow_ = next;
  return false;
}

// ---- the message table ----

STDMETHODIMP CZLList::OnMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, DWORD flags) {
  // Sorts messages by where they arose, then passes them on to the base class unless a key or
  // refresh was answered here.
  if (!arg)
    return Control::OnMessage(frame, arg, handled, result, flags);
  CComPtr<IHBElement> self;
  Control::get_Object(&self.p);
  const bool toSelf = SameElement(frame, self);
  // True for the view and item frames, false for the list itself and for anything in the scroll
  // bar, so dragging the thumb cannot select rows.
  const bool inner = !toSelf && !Inside(frame, scrollBar_);
  // Handlers can cause further messages that enter this method again, so the previous target is
  // saved and put back instead of being set to null.
  IHBFrame* const outerTarget = target_;
  target_ = frame;
  auto markHandled = [&] {
    if (handled)
      *handled = TRUE;
  };
  bool answered = false;
  switch (arg->uMsg) {
    case HBMSG_MOUSEWHEEL:
      TakeFocus();
      // A wheel turn already taken by a child is not used twice. With a hidden bar the message
      // still counts as handled, but nothing scrolls.
      if (!(handled && *handled) && wheelEnabled_) {
        markHandled();
        if (!BarHidden())
          WheelScroll(HBArgWheelDelta(arg));
        HoverChange(-1);
      }
      break;
    case HBMSG_CHAR:
      OnKey(arg);
      break;
    case HBMSG_KEYDOWN:
      TakeFocus();
      if (OnKeyDown(arg)) {
        markHandled();
        answered = true;
      }
      break;
    case HBMSG_REFRESH:
      if (toSelf) {
        if (arg->p1 == 0)
          Refresh(-1);
        markHandled();
        answered = true;
      }
      break;
    case HBMSG_SIZECHANGED:
      if (toSelf)
        Relayout(-1);
      break;
    case HBMSG_MOUSEMOVE:
      if (inner)
        OnMouseMove(arg);
      break;
    case HBMSG_MOUSEENTER:
    case HBMSG_FOCUS:
      if (inner && barOnHover_)
        PointerShowBar(arg->uMsg);
      break;
    case HBMSG_MOUSELEAVE:
      if (inner && barOnHover_)
        PointerShowBar(arg->uMsg);
      OnPointerLeave();
      break;
    case HBMSG_LBUTTONDOWN:
      if (inner) {
        TakeFocus();
        OnLButtonDown(arg);
      }
      break;
    case HBMSG_LBUTTONUP:
      if (inner)
        OnLButtonUp(arg);
      break;
    case HBMSG_RBUTTONDOWN:
      if (inner) {
        TakeFocus();
        OnRButtonDown(arg);
      }
      break;
    case HBMSG_RBUTTONUP:
      if (inner)
        OnRButtonUp(arg);
      break;
    case HBMSG_LBUTTONDBLCLK:
      if (inner) {
        TakeFocus();
        OnDoubleClick(arg);
      }
      break;
    case HBMSG_DRAGENTER:
    case HBMSG_DRAGOVER:
    case HBMSG_DRAGLEAVE:
    case HBMSG_DROP:
    case HBMSG_DRAGBEGIN:
    case HBMSG_DRAGQUERYCONTINUE:
    case HBMSG_DRAGFEEDBACK:
    case HBMSG_DRAGEND:
      if (inner) {
        // Drag messages reaching a child are sent again to the list's own frame. inner is false
        // for that frame, which stops the message from being resent endlessly.
        CComQIPtr<IHBFrame> own(self.p);
        if (own)
          Util::HB::DispatchFrameMsg(own, arg, handled, result);
      }
      break;
    case HBMSG_CANCELMODE:
      if (inner)
        OnCancelBand();
      break;
    default:
      break;
  }
  target_ = outerTarget;
  if (answered)
    return S_OK;
  return Control::OnMessage(frame, arg, handled, result, flags);
}
