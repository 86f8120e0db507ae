/*
 * Keeps a tree of controls that share the window handle of their parent, and carries layout,
 * painting, input and focus through it. Mouse events descend level by level through pHovered, a
 * press is remembered in pPressed, and SetFocus records the focus holder at the root. Repaint
 * requests climb the other way, from child to parent. A parent owns the children given to AddChild
 * and deletes them, and a dying control removes itself from every ancestor's pointers. A control
 * gets its rectangle from its layout when it is attached, and again on SetLayout or OnSize.
 */
#include "lumo/LMControl.h"

#include <algorithm>

#include "lumo/LMDrawing.h"
#include "lumo/LMFrame.h"
#include "lumo/LMFrameImpl.h"
#include "lumo/LMToolTip.h"

namespace lumo {
namespace {

// Right and bottom edges lie outside, so a point where two neighbours touch belongs to just one of
// them.
bool Contains(const RECT& rc, int x, int y) { return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom; }

bool Intersects(const RECT& a, const RECT& b) {
  RECT r;
  return IntersectRect(&r, &a, &b) != FALSE;
}

RECT AtOrigin(const RECT& rc) { return RECT{0, 0, rc.right - rc.left, rc.bottom - rc.top}; }

// Half of a size for centring: truncated, one more for an odd size (the centred edge moves left).
int HalfUp(int size) { return size / 2 + (size % 2 != 0 ? 1 : 0); }

// One axis anchored to the parent's edges: the given distances, then the fixed size from the anchored edge.
void AnchorToEdges(LONG pNear, LONG pFar, int nearDist, BYTE hasNear, int farDist, BYTE hasFar, int size,
                   BYTE hasSize, LONG* outNear, LONG* outFar) {
  if (hasNear)
    *outNear = pNear + nearDist;
  if (hasFar)
    *outFar = pFar - farDist;
  // A size overrides the far distance when the near edge is anchored: in 0 to 200, near 10, far 20
  // and size 50 give 10 to 60. With the far edge alone they give 130 to 180. A size without an
  // anchor changes nothing.
  if (hasSize) {
    if (hasNear)
      *outFar = *outNear + size;
    else if (hasFar)
      *outNear = *outFar - size;
  }
}

// One axis centred on a line: the size split around it (the odd pixel on the near side); nothing without a size.
void CentreOnLine(int line, int size, BYTE hasSize, LONG* outNear, LONG* outFar) {
  if (hasSize && size != 0) {
    *outNear = line - HalfUp(size);
    *outFar = line + size / 2;
  }
}

}  // namespace

CLMControl::CLMControl() : m_pData(new CLMControlData()) { GetDefaultFont(&m_pData->font); }

CLMControl::~CLMControl() {
  delete m_pToolTip;
  m_pToolTip = nullptr;
  // Children go while m_pData is still alive, because their own destructors walk up through this
  // control's pParent and edit its lists.
  DeleteChildren();
  ForgetFromAncestors();
  delete m_pData;
  m_pData = nullptr;
}

// Clears each pointer an ancestor may hold to this control: hover, focus, press, tab order, radio
// groups and capture. After that no ancestor can forward an event to the deleted object.
void CLMControl::ForgetFromAncestors() {
  for (CLMControl* a = m_pData->pParent; a && a->m_pData; a = a->m_pData->pParent) {
    CLMControlData* d = a->m_pData;
    if (d->pHovered == this)
      d->pHovered = nullptr;
    if (d->pFocused == this)
      d->pFocused = nullptr;
    if (d->pPressed == this)
      d->pPressed = nullptr;
    if (d->pTabOrder) {
      auto& v = d->pTabOrder->controls;
      auto it = std::find(v.begin(), v.end(), this);
      if (it != v.end()) {
        int pos = static_cast<int>(it - v.begin());
        v.erase(it);
        // The tab index follows the shift of the list: with index 3, removing position 1 makes it
        // 2, and removing position 3 makes it -1.
        if (d->pTabOrder->nIndex == pos)
          d->pTabOrder->nIndex = -1;
        else if (d->pTabOrder->nIndex > pos)
          --d->pTabOrder->nIndex;
      }
    }
    for (auto it = d->radioGroups.begin(); it != d->radioGroups.end();) {
      if (it->second == this)
        it = d->radioGroups.erase(it);
      else
        ++it;
    }
    // A frame under destruction is no frame any more here, so its window object is left alone.
    if (auto* frame = dynamic_cast<CLMFrame*>(a)) {
      if (frame->WindowObject() && frame->WindowObject()->m_pCaptureControl == this)
        frame->WindowObject()->m_pCaptureControl = nullptr;
    }
  }
  if (CLMControl* p = m_pData->pParent) {
    auto& c = p->m_pData->children;
    // Finds nothing when the parent is running DeleteChildren, which has emptied this list
    // beforehand.
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
  }
  m_pData->pParent = nullptr;
}

void CLMControl::SetLayout(const CLMLayout& layout, int bRedraw) {
  m_pData->layout = layout;
  // Without a window handle the control isn't attached yet, so the layout is just stored; AddChild
  // computes the rectangle later.
  if (!m_pData->hWnd) {
    m_pData->rc = RECT{0, 0, 0, 0};
    return;
  }
  // The area is invalidated before and after the move, so the old place is repainted as well as
  // the new one.
  if (bRedraw)
    Invalidate(&m_pData->rc, 0);
  RECT parent{0, 0, 0, 0};
  if (m_pData->pParent)
    m_pData->pParent->GetWindowRect(&parent);
  RECT rc;
  CalcLayoutRect(&rc, AtOrigin(parent), m_pData->layout);
  MoveWindow(rc);
  if (bRedraw)
    Invalidate(&m_pData->rc, 0);
}

void CLMControl::GetWindowRect(RECT* pRect) {
  if (pRect)
    *pRect = m_pData->rc;
}

void CLMControl::Show(int nShow) {
  m_pData->nVisible = nShow;
  // A hidden control gets no further moves from its parent, so the hovered child is told of the
  // leave here. The arguments are blank and carry no cursor position.
  if (!nShow && m_pData->pHovered) {
    CLMMouseSignalArgs args;
    m_pData->pHovered->OnMouseLeave(&args);
  }
  Invalidate(&m_pData->rc, 1);
}

void CLMControl::Enable(int nEnable) {
  m_pData->nEnabled = nEnable;
  Invalidate(&m_pData->rc, 1);
}

HWND CLMControl::GetHwnd() { return m_pData->hWnd; }

void CLMControl::OnPaint(CLMPaintSignalArgs* pArgs) {
  // The copy keeps the loop valid if a paint handler changes the list. Later children paint over
  // earlier ones.
  std::deque<CLMControl*> children = m_pData->children;
  for (CLMControl* c : children) {
    if (c->m_pData->nVisible && Intersects(c->m_pData->rc, pArgs->m_rcUpdate))
      c->OnPaint(pArgs);
  }
}

void CLMControl::OnMouseMove(CLMMouseSignalArgs* pArgs) {
  CLMControl* target = nullptr;
  // Searches from the last child back, because the last one is painted on top and should get the
  // mouse where children overlap.
  for (auto it = m_pData->children.rbegin(); it != m_pData->children.rend(); ++it) {
    if ((*it)->m_pData->nVisible && Contains((*it)->m_pData->rc, pArgs->m_nX, pArgs->m_nY)) {
      target = *it;
      break;
    }
  }
  if (!target) {
    if (CLMControl* old = m_pData->pHovered) {
      m_pData->pHovered = nullptr;
      old->OnMouseLeave(pArgs);
    }
    return;
  }
  if (target != m_pData->pHovered) {
    // The old child leaves before the new one enters, so two siblings aren't hot at once. The move
    // itself then goes to the target in either case.
    if (CLMControl* old = m_pData->pHovered)
      old->OnMouseLeave(pArgs);
    m_pData->pHovered = target;
    target->OnMouseEnter(pArgs);
  }
  target->OnMouseMove(pArgs);
}

// Enters the topmost child under the cursor right away, so a nested container has its hovered
// child set before the first move reaches it.
void CLMControl::OnMouseEnter(CLMMouseSignalArgs* pArgs) {
  for (auto it = m_pData->children.rbegin(); it != m_pData->children.rend(); ++it) {
    if (Contains((*it)->m_pData->rc, pArgs->m_nX, pArgs->m_nY)) {
      m_pData->pHovered = *it;
      (*it)->OnMouseEnter(pArgs);
      return;
    }
  }
}

void CLMControl::OnMouseLeave(CLMMouseSignalArgs* pArgs) {
  if (CLMControl* h = m_pData->pHovered) {
    // Cleared before the call, so code run by the leave no longer finds the child as hovered.
    m_pData->pHovered = nullptr;
    h->OnMouseLeave(pArgs);
  }
}

void CLMControl::OnSize(CLMSizeSignalArgs* pArgs) {
  // The own rectangle comes first, because the children are laid out against it. A control without
  // a parent keeps its rectangle.
  if (m_pData->pParent) {
    RECT parent;
    m_pData->pParent->GetWindowRect(&parent);
    RECT rc;
    CalcLayoutRect(&rc, AtOrigin(parent), m_pData->layout);
    MoveWindow(rc);
  }
  std::deque<CLMControl*> children = m_pData->children;
  for (CLMControl* c : children)
    c->OnSize(pArgs);
}

CLMControl* CLMControl::GetRoot() {
  CLMControl* c = this;
  while (c->m_pData->pParent)
    c = c->m_pData->pParent;
  return c;
}

// The press goes to the child that the last move marked as hovered; the position isn't tested
// again. Focus moves before the press is delivered. A child deleted meanwhile has been taken out
// of pHovered by ForgetFromAncestors, so comparing the pointers detects it without touching the
// object.
int CLMControl::OnLButtonDown(CLMMouseSignalArgs* pArgs) {
  CLMControl* child = m_pData->pHovered;
  if (!child)
    return 0;
  if (child != m_pData->pFocused)
    child->SetFocus();
  // SetFocus may have run code that deleted the child.
  if (m_pData->pHovered != child)
    return 0;
  m_pData->pPressed = child;
  if (auto* frame = dynamic_cast<CLMFrame*>(GetRoot()))
    frame->SetCapture(child);
  int answer = child->OnLButtonDown(pArgs);
  // Zero means the child wants no matching release, so the pressed chain and the capture are
  // dropped from the root down.
  if (answer == 0)
    ReleasePressedChain();
  return answer;
}

int CLMControl::OnLButtonUp(CLMMouseSignalArgs* pArgs) {
  CLMControl* pressed = m_pData->pPressed;
  if (!pressed)
    return 0;
  // The chain is released before the child runs; the local copy is needed because this clears
  // pPressed here.
  ReleasePressedChain();
  return pressed->OnLButtonUp(pArgs);
}

void CLMControl::ReleasePressedChain() {
  CLMControl* root = GetRoot();
  for (CLMControl* c = root; c;) {
    CLMControl* next = c->m_pData->pPressed;
    c->m_pData->pPressed = nullptr;
    c = next;
  }
  if (auto* frame = dynamic_cast<CLMFrame*>(root))
    frame->ReleaseCapture();
}

int CLMControl::OnKeyDown(CLMKeySignalArgs* pArgs) {
  // Tab is consumed at this level even when no control can take the focus; other keys go to the
  // focus holder.
  if (pArgs->m_nKey == VK_TAB) {
    if (pArgs->m_nShift)
      FocusPrev();
    else
      FocusNext();
    return 1;
  }
  CLMControl* f = m_pData->pFocused;
  // The test against this prevents endless recursion when the control itself holds the focus.
  if (f && f != this)
    return f->OnKeyDown(pArgs);
  return 0;
}

int CLMControl::OnKeyUp(CLMKeySignalArgs* pArgs) {
  CLMControl* f = m_pData->pFocused;
  if (f && f != this)
    return f->OnKeyUp(pArgs);
  return 0;
}

int CLMControl::OnChar(CLMKeySignalArgs* pArgs) {
  CLMControl* f = m_pData->pFocused;
  if (f && f != this)
    return f->OnChar(pArgs);
  return 0;
}

void CLMControl::SetFocus() {
  if (!m_pData->nFocusable)
    return;
  CLMControl* root = GetRoot();
  CLMControl* old = root->m_pData->pFocused;
  // The old holder is told before the root's pointer changes, so during KillFocus it is still the
  // recorded holder. A control that isn't focusable leaves the focus where it was.
  if (old && old != this)
    old->KillFocus();
  root->m_pData->pFocused = this;
}

void CLMControl::OnSetCursor(CLMSetCursorSignalArgs* pArgs) {
  if (m_pData->pHovered)
    m_pData->pHovered->OnSetCursor(pArgs);
}

void CLMControl::OnCaptureChanged(CLMCaptureSignalArgs* pArgs) {
  CLMControl* f = m_pData->pFocused;
  if (f && f != this)
    f->OnCaptureChanged(pArgs);
}

int CLMControl::OnImeChar(CLMKeySignalArgs* pArgs) {
  CLMControl* f = m_pData->pFocused;
  if (f && f != this)
    return f->OnImeChar(pArgs);
  return 0;
}

void CLMControl::Invalidate(const RECT* pRect, int bErase) {
  // The rectangle is passed up unchanged, so parent and child must use the same coordinates. At
  // this level a control without a parent does nothing.
  if (m_pData->pParent)
    m_pData->pParent->Invalidate(pRect, bErase);
}

void CLMControl::CalcLayoutRect(RECT* pOut, const RECT& P, const CLMLayout& L) {
  RECT r{0, 0, 0, 0};
  // A layout with no distance or size set gives an empty rectangle.
  if (!L.bHasLeft && !L.bHasRight && !L.bHasWidth && !L.bHasTop && !L.bHasBottom && !L.bHasHeight) {
    *pOut = r;
    return;
  }
  // Centred on both axes: a height of 51 in a parent from 0 to 200 gives top 74 and bottom 125.
  // Both sizes must be set and nonzero; otherwise each axis is handled on its own below.
  if (L.nHorzMode == 1 && L.nVertMode == 1 && L.bHasWidth && L.bHasHeight && L.nWidth != 0 && L.nHeight != 0) {
    r.top = (P.bottom + P.top) / 2 - HalfUp(L.nHeight);
    r.bottom = r.top + L.nHeight;
    r.left = (P.right + P.left) / 2 - HalfUp(L.nWidth);
    r.right = r.left + L.nWidth;
    *pOut = r;
    return;
  }
  // In mode 0 the distances count from the parent's edges; in other modes nLeft is the line the
  // control is centred on.
  if (L.nHorzMode == 0)
    AnchorToEdges(P.left, P.right, L.nLeft, L.bHasLeft, L.nRight, L.bHasRight, L.nWidth, L.bHasWidth, &r.left,
                  &r.right);
  else
    CentreOnLine(L.nLeft, L.nWidth, L.bHasWidth, &r.left, &r.right);
  if (L.nVertMode == 0)
    AnchorToEdges(P.top, P.bottom, L.nTop, L.bHasTop, L.nBottom, L.bHasBottom, L.nHeight, L.bHasHeight, &r.top,
                  &r.bottom);
  else if (!L.bHasBottom)
    CentreOnLine(L.nTop, L.nHeight, L.bHasHeight, &r.top, &r.bottom);
  else if (L.bHasHeight && L.nHeight != 0) {
    // The centre line lies nBottom above the parent's bottom: with a parent from 0 to 200, nBottom
    // 30 and height 40, the control runs from 150 to 190.
    r.top = (P.bottom - L.nBottom - P.top) - L.nHeight / 2;
    r.bottom = r.top + L.nHeight;
  }
  *pOut = r;
}

// Starts beside the current focus holder and wraps around: with three controls, going back from
// position 0 gives (0 - 1 + 3) % 3 = 2. If the holder isn't in this list, the search starts at 0
// and runs forward in both directions.
CLMControl* CLMControl::WalkTabOrder(bool forward) {
  CLMTabOrder* order = m_pData->pTabOrder;
  if (!order)
    return nullptr;
  auto& v = order->controls;
  int n = static_cast<int>(v.size());
  if (n < 1) {
    order->nIndex = -1;
    return nullptr;
  }
  CLMControl* current = GetRoot()->m_pData->pFocused;
  auto it = std::find(v.begin(), v.end(), current);
  int pos = it == v.end() ? -1 : static_cast<int>(it - v.begin());
  int i = pos == -1 ? 0 : (forward ? (pos + 1) % n : (pos - 1 + n) % n);
  // At most n steps, the last of which is the holder itself, so the walk ends even when no other
  // control is visible and enabled.
  for (int k = 0; k < n; ++k) {
    CLMControl* c = v[i];
    if (c->m_pData->nVisible && c->IsEnabledInTree()) {
      order->nIndex = i;
      if (c->m_pData->nFocusable)
        c->SetFocus();
      return c;
    }
    i = (pos == -1 || forward) ? (i + 1) % n : (i - 1 + n) % n;
  }
  order->nIndex = -1;
  return nullptr;
}

CLMControl* CLMControl::FocusPrev() { return WalkTabOrder(false); }

CLMControl* CLMControl::FocusNext() { return WalkTabOrder(true); }

void CLMControl::MoveWindow(const RECT& rc) { m_pData->rc = rc; }

// Parent, handle and font are set before the layout and OnAttached, which may depend on them; the
// child's earlier font is replaced. During OnAttached the child knows its parent but isn't in the
// parent's list yet.
void CLMControl::AddChild(CLMControl* pChild, CLMControl* pParent) {
  if (!pChild || !pParent)
    return;
  pChild->m_pData->pParent = pParent;
  pChild->m_pData->hWnd = pParent->GetHwnd();
  pChild->m_pData->font = pParent->m_pData->font;
  RECT parent;
  pParent->GetWindowRect(&parent);
  RECT rc;
  pChild->CalcLayoutRect(&rc, AtOrigin(parent), pChild->m_pData->layout);
  pChild->MoveWindow(rc);
  pChild->OnAttached();
  pParent->m_pData->children.push_back(pChild);
}

void CLMControl::DeleteChildren() {
  // Children leave this list as they go: delete from a copy.
  std::deque<CLMControl*> children;
  children.swap(m_pData->children);
  for (CLMControl* c : children)
    delete c;
}

bool CLMControl::IsEnabledInTree() {
  for (CLMControl* c = this; c; c = c->m_pData->pParent) {
    if (!c->m_pData->nEnabled)
      return false;
  }
  return true;
}

// Applies the provider to this control, then to its skinned children from last to first. A failing
// child stops the walk and gives 0, while controls done before it keep their new look. The result
// of ApplyToControl isn't used.
int CLMControl::ApplyTheme(IThemeProvider* pProvider, int bRecursive) {
  if (!pProvider)
    return 0;
  pProvider->ApplyToControl(this);
  if (bRecursive) {
    std::deque<CLMControl*> children = m_pData->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if ((*it)->m_pData->nSkinned && !(*it)->ApplyTheme(pProvider, 1))
        return 0;
    }
  }
  return 1;
}

void CLMControl::SetToolTipText(const wchar_t* pszText) {
  if (!pszText || !*pszText) {
    delete m_pToolTip;
    m_pToolTip = nullptr;
    return;
  }
  // An existing record just gets the new text and keeps its delays; a new one shows after 1000 and
  // hides after 4000.
  if (m_pToolTip)
    m_pToolTip->SetText(pszText);
  else
    m_pToolTip = new CLMToolTip(pszText, 1000, 4000);
}

void CLMControl::SetRadioState(int nChecked, int nVisualState) {
  // The checked flag is stored in any case, but a repaint is requested only when the visual state
  // differs.
  m_nChecked = nChecked;
  if (m_nVisualState != nVisualState) {
    m_nVisualState = nVisualState;
    Invalidate(&m_pData->rc, 1);
  }
}

// The container remembers one selected control per group number. Selecting another clears the old
// one and records the new one; selecting the same one again does nothing. The container must be an
// ancestor of this control, because ForgetFromAncestors removes the entry only there.
void CLMControl::SelectRadioInGroup(CLMControl* pContainer) {
  if (!pContainer || !IsEnabledInTree())
    return;
  auto& groups = pContainer->m_pData->radioGroups;
  auto it = groups.find(m_dwRadioGroup);
  if (it != groups.end() && it->second == this)
    return;
  if (it != groups.end() && it->second)
    it->second->SetRadioState(0, 0);
  SetRadioState(1, 4);
  groups[m_dwRadioGroup] = this;
}

}  // namespace lumo
