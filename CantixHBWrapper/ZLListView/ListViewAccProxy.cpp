/*
 * Presents a list control to accessibility clients through IAccessible. The list is CHILDID_SELF
 * and its rows are simple elements with ids from 1, while the list counts rows from 0, hence the
 * shifts by one. SetList connects or disconnects the list. Most queries check their arguments,
 * take a reference through List and forward to it, failing with E_FAIL once it is gone, as a
 * client may keep the proxy longer than the list lives.
 */
#include "ZLListView/ListViewAccProxy.h"

namespace {

// Child ids are accepted as VT_I4 alone; any other variant type is answered with E_INVALIDARG by
// the callers.
bool IsI4(const VARIANT& v) {
  return v.vt == VT_I4;
}

void SetI4(VARIANT* v, LONG value) {
  // VariantInit overwrites without freeing, which suits an output variant whose old content is
  // undefined.
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

}  // namespace

CListViewAccProxy::~CListViewAccProxy() {
  SetList(nullptr);
}

void CListViewAccProxy::SetList(IZLList* list) {
  // The new reference is taken before the old one is dropped, so setting the same list again
  // cannot destroy it in between. The exchange hands each old pointer to one caller, which
  // releases it once. Null disconnects.
  if (list)
    list->AddRef();
  if (IZLList* old = list_.exchange(list))
    old->Release();
}

// The returned pointer holds its own reference, so the list stays alive to the end of a query even
// if SetList replaces it meanwhile.
CComPtr<IZLList> CListViewAccProxy::List() const {
  return CComPtr<IZLList>(list_.load());
}

// Zero without a list, which makes every row id out of range.
int CListViewAccProxy::RowCount() const {
  int rows = 0;
  if (auto list = List())
    list->GetRowCount(&rows);
  return rows;
}

STDMETHODIMP CListViewAccProxy::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  *ppv = nullptr;
  // IAccessible derives from IDispatch and IDispatch from IUnknown, so one pointer serves all
  // three.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible)
    *ppv = static_cast<IAccessible*>(this);
  if (!*ppv)
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CListViewAccProxy::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) CListViewAccProxy::Release() {
  // The count is kept in a local because the object no longer exists after the delete.
  ULONG left = --refs_;
  if (left == 0)
    delete this;
  return left;
}

STDMETHODIMP CListViewAccProxy::GetTypeInfoCount(UINT* count) {
  // No type information is offered, and the other IDispatch methods refuse as well: clients have
  // to call the IAccessible methods directly, not by name.
  if (count)
    *count = 0;
  return S_OK;
}
STDMETHODIMP CListViewAccProxy::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return DISP_E_BADINDEX;
}
STDMETHODIMP CListViewAccProxy::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}
STDMETHODIMP CListViewAccProxy::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

STDMETHODIMP CListViewAccProxy::get_accParent(IDispatch** parent) {
  if (!parent)
    return E_INVALIDARG;
  *parent = nullptr;
  auto list = List();
  CComPtr<IHBElement> up;
  if (list)
    list->get_Parent(&up);
  // The path goes from the list to its parent element, on to that element's frame and to the
  // frame's accessible object. A break anywhere ends in E_FAIL. On success the reference from
  // QueryInterface passes to the client.
  CComQIPtr<IHBFrame> frame(up.p);
  CComPtr<IUnknown> acc;
  if (frame && SUCCEEDED(frame->get_AccObject(&acc)) && acc &&
      SUCCEEDED(acc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(parent))))
    return S_OK;
  return E_FAIL;
}

STDMETHODIMP CListViewAccProxy::get_accChildCount(long* count) {
  if (!count)
    return E_INVALIDARG;
  *count = RowCount();
  return S_OK;
}

STDMETHODIMP CListViewAccProxy::get_accChild(VARIANT child, IDispatch** out) {
  if (!IsI4(child) || !out)
    return E_INVALIDARG;
  *out = nullptr;
  if (!List())
    return E_FAIL;
  // Rows are simple elements with no object of their own.
  return child.lVal == CHILDID_SELF ? S_OK : S_FALSE;
}

STDMETHODIMP CListViewAccProxy::get_accName(VARIANT child, BSTR* name) {
  if (!IsI4(child) || !name)
    return E_INVALIDARG;
  *name = nullptr;
  auto list = List();
  if (!list)
    return E_FAIL;
  if (child.lVal == CHILDID_SELF)
    return list->get_Name(name);
  // With 10 rows the ids 1 to 10 are valid and id 1 reads row 0; 11 and negative ids fail.
  if (child.lVal < 1 || child.lVal > RowCount())
    return E_FAIL;
  return list->GetRowAccName(child.lVal - 1, name);
}

STDMETHODIMP CListViewAccProxy::get_accValue(VARIANT child, BSTR* value) {
  if (!IsI4(child) || !value)
    return E_INVALIDARG;
  *value = nullptr;
  auto list = List();
  if (!list)
    return E_FAIL;
  if (child.lVal == CHILDID_SELF)
    return list->get_Text(value);
  if (child.lVal < 1 || child.lVal > RowCount())
    return E_FAIL;
  // A valid row has no value, which differs from the E_FAIL for a row that does not exist.
  return S_FALSE;
}

STDMETHODIMP CListViewAccProxy::get_accDescription(VARIANT child, BSTR* description) {
  if (!IsI4(child) || !description)
    return E_INVALIDARG;
  *description = nullptr;
  auto list = List();
  if (!list)
    return E_FAIL;
  if (child.lVal == CHILDID_SELF)
    return list->get_ToolTip(description);
  if (child.lVal < 1 || child.lVal > RowCount())
    return E_FAIL;
  BSTR text = nullptr;
  // Empty text is reported as no description. The string is then freed here because the client
  // receives null; otherwise the client owns it.
  if (FAILED(list->GetRowText(child.lVal - 1, &text)) || !text || !*text) {
    SysFreeString(text);
    return S_FALSE;
  }
  *description = text;
  return S_OK;
}

// The list's role is read from the element, while rows are reported as list items.
STDMETHODIMP CListViewAccProxy::get_accRole(VARIANT child, VARIANT* role) {
  if (!IsI4(child) || !role)
    return E_INVALIDARG;
  VariantInit(role);
  auto list = List();
  if (!list)
    return E_FAIL;
  if (child.lVal == CHILDID_SELF) {
    LONG r = 0;
    list->get_AccRole(&r);
    SetI4(role, r);
    return S_OK;
  }
  if (child.lVal >= 1 && child.lVal <= RowCount()) {
    SetI4(role, ROLE_SYSTEM_LISTITEM);
    return S_OK;
  }
  return E_FAIL;
}

STDMETHODIMP CListViewAccProxy::get_accState(VARIANT child, VARIANT* state) {
  if (!IsI4(child) || !state)
    return E_INVALIDARG;
  VariantInit(state);
  auto list = List();
  if (!list)
    return E_FAIL;
  BOOL focus = FALSE;
  // Needed by both branches, as a row counts as focused just while the list itself has the focus.
  list->get_HasFocus(&focus);
  if (child.lVal == CHILDID_SELF) {
    // The engine keeps no accessible state of its own: it is read from the element.
    BOOL visible = FALSE;
    list->get_Visible(&visible);
    LONG s = STATE_SYSTEM_FOCUSABLE | (visible ? 0 : STATE_SYSTEM_INVISIBLE) | (focus ? STATE_SYSTEM_FOCUSED : 0);
    SetI4(state, s);
    return S_OK;
  }
  if (child.lVal >= 1 && child.lVal <= RowCount()) {
    int rowState = 0;
    list->GetRowState(child.lVal - 1, &rowState, 3);
    // Bit 1 of the row state marks the focused row, bit 2 a selected one. A state of 3 gives both
    // flags while the list has focus, and STATE_SYSTEM_SELECTED alone when it does not.
    LONG s = ((rowState & 1) && focus ? STATE_SYSTEM_FOCUSED : 0) | ((rowState & 2) ? STATE_SYSTEM_SELECTED : 0);
    SetI4(state, s);
    return S_OK;
  }
  return E_FAIL;
}

STDMETHODIMP CListViewAccProxy::get_accHelp(VARIANT, BSTR* help) {
  if (help)
    *help = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
  if (file)
    *file = nullptr;
  if (topic)
    *topic = -1;
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::get_accKeyboardShortcut(VARIANT, BSTR*) {
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::get_accFocus(VARIANT* child) {
  if (!child)
    return E_INVALIDARG;
  auto list = List();
  if (!list)
    return E_FAIL;
  CComPtr<IHBElement> focused;
  if (FAILED(list->get_FocusElement(&focused)))
    return E_FAIL;
  CComPtr<IHBElement> self;
  list->get_Object(&self);
  BOOL focus = FALSE;
  list->get_HasFocus(&focus);
  // HasFocus with no inner element, or with the list itself as that element, means the list is
  // focused. A row is not reported here; its focus shows in get_accState.
  if ((!focused || focused == self) && focus) {
    SetI4(child, CHILDID_SELF);
    return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP CListViewAccProxy::get_accSelection(VARIANT* children) {
  if (children)
    VariantInit(children);
  // Clients can learn the selection row by row from STATE_SYSTEM_SELECTED in get_accState.
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::get_accDefaultAction(VARIANT, BSTR*) {
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::accSelect(long flags, VARIANT child) {
  if (!IsI4(child))
    return E_INVALIDARG;
  auto list = List();
  if (!list)
    return E_FAIL;
  // Taking the focus is the one action supported. Other flags alone give S_FALSE, and combined
  // with SELFLAG_TAKEFOCUS they are ignored.
  if (!(flags & SELFLAG_TAKEFOCUS))
    return S_FALSE;
  CComPtr<IHBControl> target;
  if (child.lVal == CHILDID_SELF) {
    target = list.p;
  } else {
    CComPtr<IHBElement> element;
    if (SUCCEEDED(list->GetChild(child.lVal - 1, &element)) && element)
      target = CComQIPtr<IHBControl>(element.p);
  }
  if (!target)
    return S_FALSE;
  // The start values mean refusal, so a query that fills nothing in leads to S_FALSE instead of a
  // focus change.
  BOOL hidden = TRUE, can = FALSE;
  target->get_Hidden(&hidden);
  target->get_CanFocus(&can);
  if (hidden || !can)
    return S_FALSE;
  return target->SetFocus();
}

STDMETHODIMP CListViewAccProxy::accLocation(long* left, long* top, long* width, long* height, VARIANT child) {
  if (!IsI4(child) || !left || !top || !width || !height)
    return E_INVALIDARG;
  auto list = List();
  if (!list)
    return E_FAIL;
  RECT s{0, 0, 0, 0};
  // Serves as the answer for the list and as the origin for its rows. With the list at 300, 200, a
  // row rectangle from 0, 40 to 250, 60 becomes left 300, top 240, width 250 and height 20.
  list->get_ScreenRect(&s);
  if (child.lVal == CHILDID_SELF) {
    *left = s.left;
    *top = s.top;
    *width = s.right - s.left;
    *height = s.bottom - s.top;
    return S_OK;
  }
  if (child.lVal == RowCount() + 1)
    return E_FAIL;
  RECT r;
  HRESULT hr = list->GetRowRect(child.lVal - 1, -1, &r);
  if (FAILED(hr))
    return hr;
  *left = r.left + s.left;
  *top = r.top + s.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

STDMETHODIMP CListViewAccProxy::accNavigate(long, VARIANT, VARIANT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::accHitTest(long x, long y, VARIANT* child) {
  if (!child)
    return E_INVALIDARG;
  VariantInit(child);
  auto list = List();
  HWND hwnd = nullptr;
  if (!list || FAILED(list->get_hWndContainer(&hwnd)) || !hwnd)
    return E_FAIL;
  POINT client{static_cast<LONG>(x), static_cast<LONG>(y)};
  // The converted point is for the comparison with the list's window rectangle below; the row test
  // takes the coordinates as they came.
  ScreenToClient(hwnd, &client);
  int row = -1, column = -1;
  list->HitTest(static_cast<int>(x), static_cast<int>(y), &row, &column);
  if (row >= 0) {
    // Row 4 is returned as child 5, since 0 stands for the list.
    SetI4(child, row + 1);
    return S_OK;
  }
  RECT w{0, 0, 0, 0};
  list->get_WindowRect(&w);
  // No row was hit, but the point is inside the list, such as below the last row. Right and bottom
  // edges are exclusive. Outside, the variant stays VT_EMPTY and the result is S_FALSE.
  if (client.x >= w.left && client.x < w.right && client.y >= w.top && client.y < w.bottom) {
    SetI4(child, CHILDID_SELF);
    return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP CListViewAccProxy::accDoDefaultAction(VARIANT) {
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::put_accName(VARIANT, BSTR) {
  // Names and values are read-only through this proxy.
  return E_NOTIMPL;
}

STDMETHODIMP CListViewAccProxy::put_accValue(VARIANT, BSTR) {
  return E_NOTIMPL;
}
