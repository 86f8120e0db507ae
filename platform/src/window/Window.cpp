// Window classes, windows, their longs, properties, text, family, z-order, geometry and activation state.
#include <unistd.h>
#include <wctype.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "present/PresentHooks.h"
#include "window/WindowInternal.h"

namespace win::detail {
namespace {

// Handle values count up from here in steps of 4: 0x20000, 0x20004, 0x20008. The desktop's value
// lies below the start, so no table entry can collide with it and Get returns null for it.
constexpr uintptr_t kFirstWindow = 0x20000;
constexpr uintptr_t kDesktop = 0x10010;
// Still fits the signed 16-bit halves of WM_MOVE's lParam. ShowWindow adds 160 by 28, so a
// minimised window spans -32000..-31840 by -32000..-31972.
constexpr int kMinimizedPos = -32000;

// Held by shared pointer from the class table and from each of its windows. The object must not be
// copied or moved once registered, because wc.lpszClassName points into its own name.
struct WindowClass {
  std::wstring name;
  ATOM atom = 0;
  WNDCLASSEXW wc{};
  // Raised in CreateWindowExW and lowered in Unlink; UnregisterClassW refuses while it is above
  // zero.
  int windows = 0;
};
using ClassPtr = std::shared_ptr<WindowClass>;

// The record of one window. The table holds it by shared pointer, so code that got it from Get may
// go on using it after Remove has taken it out. Being held does not mean being alive: after
// sending a message, look the handle up again. Fields that can change are guarded by the state's
// lock.
struct Window {
  HWND hwnd = nullptr;
  ClassPtr cls;
  WNDPROC proc = nullptr;
  // The creating thread. DestroyWindow, SetFocus and SetActiveWindow refuse a call from another
  // thread.
  DWORD tid = 0;
  QueuePtr queue;
  HWND parent = nullptr;  // a child's parent; null for top-level and message-only windows
  // A WS_CHILD window placed in a window of another process: in our table it is top-level (our own thread, our
  // own queue, published), its rectangle is in that window's client coordinates.
  HWND foreignParent = nullptr;
  // Kept as a plain handle that may name the desktop or a window already gone, so walks along
  // owners must cope with Get returning null.
  HWND owner = nullptr;
  bool messageOnly = false;
  // Set before WM_DESTROY goes out, so a second destroy from inside a handler does nothing and
  // searches pass the window over.
  bool destroying = false;
  std::vector<HWND> children;  // z-order, top first
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  // Sized once from the class's cbWndExtra and zero-filled. Slots are read and written with
  // memcpy, as an index need not be aligned.
  std::vector<BYTE> extra;
  std::wstring text;
  std::map<std::wstring, HANDLE> props;
  RECT rect{};     // in the parent's client coordinates (the screen's for a top-level window)
  RECT restore{};  // the normal rectangle while minimised or maximised
};
using WindowPtr = std::shared_ptr<Window>;

// The state shared by all functions here, behind one lock. The lock is recursive because some
// outside calls, such as PresentWindowChanged from SetWindowLongPtrW, are made while it is held
// and may look windows up again. Messages, window procedures and enumeration callbacks run with
// the lock released: a handler can wait for another thread that needs it.
struct State {
  std::recursive_mutex lock;
  std::unordered_map<uintptr_t, WindowPtr> windows;
  std::map<std::wstring, ClassPtr> classes;  // by lower-case name
  std::map<std::wstring, UINT> messages;     // registered window messages, by lower-case name
  std::vector<HWND> topLevel;                // z-order, top first; top-most windows ahead of the others
  std::vector<HWND> messageOnly;
  // Goes up only, so a stale handle does not come to mean a newer window.
  uintptr_t next = kFirstWindow;
  // Shared by class atoms and registered messages, so a number given to one is not given to the
  // other.
  ATOM nextAtom = 0xC000;
  HWND foreground = nullptr;
  // An entry may hold null: Unlink and ForgetActivation clear the handle but leave the thread's
  // key in place.
  std::unordered_map<DWORD, HWND> active;  // per thread
  std::unordered_map<DWORD, HWND> focus;   // per thread
};

State& S() {
  static auto* s = new State();  // lives to process exit: thread-exit clean-up may run late
  return *s;
}

// Works character by character with the C locale's towlower, so the length stays the same. Class
// and message keys both go through here, which makes those names case-insensitive.
std::wstring Lower(std::wstring_view s) {
  std::wstring r(s);
  for (auto& c : r)
    c = wchar_t(towlower(wint_t(c)));
  return r;
}

bool SameText(std::wstring_view a, std::wstring_view b) { return Lower(a) == Lower(b); }

// Returns null for an unknown handle and leaves the last error alone; callers that report a
// failure set it themselves.
WindowPtr Get(HWND h) {  // under S().lock
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  return it == S().windows.end() ? nullptr : it->second;
}

// The lock covers just the lookup. A caller that goes on to read changeable fields must take it
// again.
WindowPtr Find(HWND h) {
  std::lock_guard lk(S().lock);
  return Get(h);
}

WindowPtr Checked(HWND h) {
  WindowPtr w = Find(h);
  if (!w)
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

ClassPtr FindClass(LPCWSTR name) {  // under S().lock
  if (!name)
    return nullptr;
  // A name whose value fits in 16 bits is an atom, not a pointer, and must not be read as text.
  // The map is keyed by name, so an atom needs a scan.
  if (IS_INTRESOURCE(name)) {
    ATOM atom = ATOM(reinterpret_cast<ULONG_PTR>(name));
    for (auto& [key, c] : S().classes)
      if (c->atom == atom)
        return c;
    return nullptr;
  }
  auto it = S().classes.find(Lower(name));
  return it == S().classes.end() ? nullptr : it->second;
}

// Atom 5 becomes "#5", the same key as the string "#5". Other names are kept as written, so
// properties are case-sensitive, unlike class names. Callers reject null first; here it would
// count as atom 0.
std::wstring PropKey(LPCWSTR s) {
  if (IS_INTRESOURCE(s))
    return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(s));
  return s;
}

// The sibling list that holds `w` (under S().lock).
std::vector<HWND>* Siblings(const Window& w) {
  // The answer follows from messageOnly and parent. Code that changes either must take the window
  // out of its old list first, or it stays behind there.
  if (w.messageOnly)
    return &S().messageOnly;
  if (!w.parent)
    return &S().topLevel;
  WindowPtr p = Get(w.parent);
  return p ? &p->children : nullptr;
}

// Needs the lock. A handle missing from the table counts as not top-most.
bool IsTopMost(HWND h) {
  WindowPtr w = Get(h);
  return w && (w->exStyle & WS_EX_TOPMOST);
}

// True when `owner` owns `h`, directly or through its owner's owners.
bool OwnedBy(HWND h, HWND owner) {
  WindowPtr w = Get(h);
  // SetWindowLongPtrW stores an owner without checking it, so owners can form a ring; the depth
  // limit ends the walk.
  for (int depth = 0; w && w->owner && depth < 64; ++depth) {
    if (w->owner == owner)
      return true;
    w = Get(w->owner);
  }
  return false;
}

// As on the desktop the client was written for, a top-level window's owned windows stay above it: a dialog
// brought to the front keeps its box (a modal tip, a question) over it. They go, in their order, right ahead of
// it, each in its own band.
void KeepOwnedAbove(const Window& w, std::vector<HWND>& list) {
  // Only windows below `w` are gathered; owned ones already above keep their places. If D1 and D2
  // belong to W, the list A, W, B, D1, D2 becomes A, D1, D2, W, B.
  std::vector<HWND> owned;
  bool topMost = w.exStyle & WS_EX_TOPMOST;
  // `w` must already be in the list, as the scan starts one past it; PlaceInList inserts it before
  // calling here.
  auto at = std::find(list.begin(), list.end(), w.hwnd);
  for (auto it = at + 1; it != list.end(); ++it)
    if (IsTopMost(*it) == topMost && OwnedBy(*it, w.hwnd))
      owned.push_back(*it);
  if (owned.empty())
    return;
  for (HWND h : owned)
    std::erase(list, h);
  // The position of `w` is searched for anew, because the erasing shifted the elements and
  // invalidated the earlier iterator.
  list.insert(std::find(list.begin(), list.end(), w.hwnd), owned.begin(), owned.end());
}

// Puts `w` into its sibling list at `pos` (index), keeping top-most top-level windows ahead of the others.
void PlaceInList(Window& w, std::vector<HWND>& list, size_t pos) {
  // `pos` counts places in the list without `w`, so `w` goes out first. The style decides the
  // band, so WS_EX_TOPMOST must be set or cleared before the call.
  std::erase(list, w.hwnd);
  if (&list == &S().topLevel) {
    size_t bandEnd = 0;
    while (bandEnd < list.size() && IsTopMost(list[bandEnd]))
      ++bandEnd;
    // With T1 and T2 top-most in T1, T2, A, B, bandEnd is 2. A normal window asked to go to 0 is
    // pushed down to 2, and a top-most one asked to go to 4 is pulled up to 2.
    if (w.exStyle & WS_EX_TOPMOST)
      pos = std::min(pos, bandEnd);
    else
      pos = std::max(pos, bandEnd);
  }
  // SetWindowPos passes the list's size while `w` is still counted: for three windows that is 3,
  // and after the erase it is cut to 2, the end.
  pos = std::min(pos, list.size());
  list.insert(list.begin() + pos, w.hwnd);
  if (&list == &S().topLevel)
    KeepOwnedAbove(w, list);
}

// Gives the index for "in front of its own kind". `w` may still be in the list with its bit just
// cleared: for T1, w, T2, A the count stops at 1, and PlaceInList then raises it to 2 once `w` is
// out.
size_t TopOfBand(const Window& w, const std::vector<HWND>& list) {
  if (&list != &S().topLevel || (w.exStyle & WS_EX_TOPMOST))
    return 0;
  size_t i = 0;
  while (i < list.size() && IsTopMost(list[i]))
    ++i;
  return i;
}

// Adds up the left and top edges from the window to its root. A child at (10,20) in a top-level
// window at (100,50) gives (110,70). For a root with a foreign parent the sum is still in that
// parent's coordinates; ForeignOrigin supplies the rest.
POINT Origin(HWND h) {  // screen position of the client area's top-left corner (under S().lock)
  POINT p{0, 0};
  for (WindowPtr w = Get(h); w; w = w->parent ? Get(w->parent) : nullptr) {
    p.x += w->rect.left;
    p.y += w->rect.top;
  }
  return p;
}

// The screen position of the client area of the foreign parent under which `h` sits (0,0 when none, or when it
// cannot be asked). Takes S().lock itself: the caller must not hold it, as the parent's process is asked.
POINT ForeignOrigin(HWND h) {
  HWND foreign = nullptr;
  {
    std::lock_guard lk(S().lock);
    // Each step overwrites the last, so the root's value is what remains.
    for (WindowPtr w = Get(h); w; w = w->parent ? Get(w->parent) : nullptr)
      foreign = w->foreignParent;
  }
  RECT r{};
  if (!foreign || !RemoteWindowRect(foreign, &r))
    return POINT{0, 0};
  return POINT{r.left, r.top};
}

RECT PrimaryRect() {
  HMONITOR m = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  // GetMonitorInfoW needs the size filled in beforehand. The other fields start at zero, so a
  // failed call yields an empty rectangle.
  MONITORINFO mi{sizeof(mi)};
  GetMonitorInfoW(m, &mi);
  return mi.rcMonitor;
}

// Takes the window out of everything in the state that refers to it by list or focus. It must run
// once per window, or the class count would drop twice; Remove ensures that by looking the handle
// up under the same lock.
void Unlink(const WindowPtr& w) {  // under S().lock
  if (auto* list = Siblings(*w))
    std::erase(*list, w->hwnd);
  S().windows.erase(reinterpret_cast<uintptr_t>(w->hwnd));
  if (S().foreground == w->hwnd)
    S().foreground = nullptr;
  for (auto* m : {&S().active, &S().focus})
    for (auto& [tid, h] : *m)
      if (h == w->hwnd)
        h = nullptr;
  if (w->cls)
    --w->cls->windows;
}

// Drops the record without sending any message; DestroyTree sends them beforehand. The local
// pointer keeps the record readable after Unlink, and the lock is released before the queue, the
// surface and the presenter are told. A second call for the same handle returns at once.
void Remove(HWND h) {
  WindowPtr w;
  {
    std::lock_guard lk(S().lock);
    w = Get(h);
    if (!w)
      return;
    Unlink(w);
  }
  UnpublishWindow(h);
  ForgetWindowInQueue(w->queue, h);
  DropWindowSurface(h);
  if (!w->parent && !w->messageOnly)
    PresentWindowGone(h);
}

// True for top-level and message-only windows. A window with a foreign parent qualifies as well,
// since its `parent` is null.
bool Publishable(const Window& w) { return w.messageOnly || !w.parent; }

// The parent hears WM_DESTROY before its children and WM_NCDESTROY after them. For P with child C
// the order is: P WM_DESTROY, C WM_DESTROY, C WM_NCDESTROY, C removed, P WM_NCDESTROY, P removed.
void DestroyTree(HWND h) {
  SendMessageW(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  {
    std::lock_guard lk(S().lock);
    // The children are copied after WM_DESTROY has run, so those the handler created or destroyed
    // are accounted for.
    if (WindowPtr w = Get(h))
      kids = w->children;
  }
  for (HWND k : kids) {
    {
      std::lock_guard lk(S().lock);
      WindowPtr c = Get(k);
      // A handler of an earlier sibling may have destroyed this child, or its destruction may be
      // under way further up the stack.
      if (!c || c->destroying)
        continue;
      c->destroying = true;
    }
    DestroyTree(k);
  }
  SendMessageW(h, WM_NCDESTROY, 0, 0);
  Remove(h);
}

// Only records the state. Telling the presenter is left to the caller, and the window's place in
// the z-order does not change.
void ActivateRecord(const WindowPtr& w) {  // under S().lock
  S().active[w->tid] = w->hwnd;
  S().foreground = w->hwnd;
}

void OffsetRectBy(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// Minimised wins if both bits are set.
UINT SizeKind(const Window& w) {
  if (w.style & WS_MINIMIZE)
    return SIZE_MINIMIZED;
  return (w.style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

}  // namespace

// Writes the two results only when the window exists.
bool WindowOwner(HWND hwnd, DWORD* tid, QueuePtr* queue) {
  WindowPtr w = Find(hwnd);
  if (!w)
    return false;
  *tid = w->tid;
  *queue = w->queue;
  return true;
}

// Runs the procedure directly on the calling thread, without the queue. The pointer is copied
// under the lock and called outside it, so a handler may replace its own procedure; the new one
// applies from the next message.
LRESULT CallWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hwnd);
    if (!w)
      return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Goes level by level: P with children A and B, where A holds A1, gives P, A, B, A1. The given
// handle comes first even if it is unknown.
std::vector<HWND> WindowAndDescendants(HWND hwnd) {
  std::lock_guard lk(S().lock);
  std::vector<HWND> out{hwnd};
  // The vector grows while it is walked, so an index is needed; iterators would become invalid.
  for (size_t i = 0; i < out.size(); ++i)
    if (WindowPtr w = Get(out[i]))
      out.insert(out.end(), w->children.begin(), w->children.end());
  return out;
}

std::vector<HWND> TopLevelWindows() {
  std::lock_guard lk(S().lock);
  return S().topLevel;
}

// Clears up after a thread without sending WM_DESTROY or WM_NCDESTROY. Handles are collected first
// because Remove erases from the map being walked.
void DropThreadWindows(DWORD tid) {
  std::vector<HWND> gone;
  {
    std::lock_guard lk(S().lock);
    for (auto& [h, w] : S().windows)
      if (w->tid == tid)
        gone.push_back(w->hwnd);
  }
  for (HWND h : gone)
    Remove(h);
  std::lock_guard lk(S().lock);
  // Comes after the removals, which only null these entries.
  S().active.erase(tid);
  S().focus.erase(tid);
}

bool IsLocalWindowHandle(HWND hwnd) { return Find(hwnd) != nullptr; }

// Says whether the window is of a kind that can be shown, not whether it is visible now.
bool IsShowableTopLevel(HWND hwnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hwnd);
  return w && !w->parent && !w->messageOnly && !w->destroying;
}

bool ForeignPlacement(HWND hwnd, HWND* parent, RECT* inParent) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hwnd);
  if (!w || !w->foreignParent)
    return false;
  *parent = w->foreignParent;
  *inParent = w->rect;
  return true;
}

// Leaves the keyboard focus as recorded; only foreground and active entries are cleared.
void ForgetActivation(HWND hwnd) {
  std::lock_guard lk(S().lock);
  if (S().foreground == hwnd)
    S().foreground = nullptr;
  for (auto& [tid, h] : S().active)
    if (h == hwnd)
      h = nullptr;
}

HWND FocusOfThread(DWORD tid) {
  std::lock_guard lk(S().lock);
  auto it = S().focus.find(tid);
  // The handle is checked against the table, so a null entry gives null as well.
  return it == S().focus.end() || !Get(it->second) ? nullptr : it->second;
}

bool NormalWindowRect(HWND hwnd, RECT* rect) {
  // Called before the lock is taken, since GetWindowRect may ask another process.
  if (!GetWindowRect(hwnd, rect))
    return false;
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hwnd);
  // While minimised, the current rectangle is the off-screen one, so the saved one is given. A
  // maximised window keeps its current rectangle.
  if (w && (w->style & WS_MINIMIZE) && !w->parent)
    *rect = w->restore;
  return true;
}

}  // namespace win::detail

using namespace win::detail;

// ---- Classes ---------------------------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  // The atom test precedes the dereference, as an atom is not a readable pointer. Atoms pass this
  // check only to be refused by the next.
  if (!lpwcx || !lpwcx->lpszClassName || (!IS_INTRESOURCE(lpwcx->lpszClassName) && !*lpwcx->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IS_INTRESOURCE(lpwcx->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Names are unique in the whole table whatever hInstance says, and case does not matter: "Edit"
  // and "EDIT" clash.
  std::lock_guard lk(S().lock);
  std::wstring key = Lower(lpwcx->lpszClassName);
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = lpwcx->lpszClassName;
  c->atom = S().nextAtom++;
  c->wc = *lpwcx;
  c->wc.cbSize = sizeof(WNDCLASSEXW);
  // The menu name is the caller's pointer and may not outlive the call, so it is not kept. The
  // class name is redirected below to the class's own copy for the same reason.
  c->wc.lpszMenuName = nullptr;
  S().classes[key] = c;
  c->wc.lpszClassName = c->name.c_str();
  return c->atom;
}

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (!lpString || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lk(S().lock);
  std::wstring key = Lower(lpString);
  auto found = S().messages.find(key);
  // The same text in any case gets the same number, which lets separate callers agree on a
  // message.
  if (found != S().messages.end())
    return found->second;
  // One range with the class atoms, as the system's atom table gives both.
  if (S().nextAtom == 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT id = S().nextAtom++;
  S().messages[key] = id;
  return id;
}

ATOM RegisterClassW(const WNDCLASSW* w) {
  if (!w) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The initialiser follows WNDCLASSEXW's field order; the last field, the small icon, has no
  // counterpart in the older structure and is null.
  WNDCLASSEXW ex{sizeof(ex), w->style, w->lpfnWndProc, w->cbClsExtra, w->cbWndExtra, w->hInstance, w->hIcon,
                 w->hCursor, w->hbrBackground, w->lpszMenuName, w->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  std::lock_guard lk(S().lock);
  ClassPtr c = FindClass(lpClassName);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // Erased by the stored name, because the argument may have been an atom.
  S().classes.erase(Lower(c->name));
  return TRUE;
}

// The copied structure's class name points into the registered class, so it is good only while
// that class exists. The atom serves as the non-zero success value.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
  std::lock_guard lk(S().lock);
  ClassPtr c = FindClass(lpszClass);
  if (!c || !lpwcx) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *lpwcx = c->wc;
  return c->atom;
}

// ---- Creation and destruction ----------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  // Creates one of four kinds: message-only, child, child of a foreign window, or top-level with
  // an optional owner. The record is built and listed under the lock, then the window's procedure
  // is called without it. Each step after that allows for the window having been destroyed or
  // refused.
  QueuePtr queue = CurrentQueue();
  bool messageOnly = hWndParent == HWND_MESSAGE;
  // A top-level window may be owned by the desktop window, which is no window of the table: it is recorded as
  // the owner (as SetWindowLongPtrW(GWLP_HWNDPARENT) records it) and the window stays top-level.
  // A WS_CHILD window of the desktop window is kept as a top-level window with that style (a hidden helper).
  const bool desktopOwner = hWndParent == GetDesktopWindow();
  const bool foreign = !messageOnly && IsRemoteHandle(hWndParent) && (dwStyle & WS_CHILD);
  // Done ahead of the lock, and only for kinds that the presenter shows.
  if (!messageOnly && (!(dwStyle & WS_CHILD) || foreign))
    PresentEnsureStarted();
  bool child = !messageOnly && hWndParent && !desktopOwner && !foreign && (dwStyle & WS_CHILD);
  if ((dwStyle & WS_CHILD) && !hWndParent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  if (foreign && !IsWindow(hWndParent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RECT work{};
  // Asked for before the lock is taken; the answer is used only for default positions and sizes.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  auto w = std::make_shared<Window>();
  {
    std::lock_guard lk(S().lock);
    ClassPtr cls = FindClass(lpClassName);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    HWND owner = nullptr;
    if (desktopOwner) {
      owner = hWndParent;
    } else if (!messageOnly && hWndParent && !foreign) {
      WindowPtr p = Get(hWndParent);
      if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      // An owner must be a root. Given a button inside a dialog, the loop climbs to the dialog and
      // records that.
      if (!child) {  // a top-level window's "parent" is its owner: the top-level window above the one given
        while (p->parent)
          p = Get(p->parent);
        owner = p->hwnd;
      }
    }
    w->hwnd = reinterpret_cast<HWND>(S().next);
    S().next += 4;
    w->cls = cls;
    ++cls->windows;
    // A copy per window: SetWindowLongPtrW can replace it without affecting others of the class.
    w->proc = cls->wc.lpfnWndProc;
    w->tid = queue->tid;
    w->queue = queue;
    w->parent = child ? hWndParent : nullptr;
    w->foreignParent = foreign ? hWndParent : nullptr;
    w->owner = owner;
    w->messageOnly = messageOnly;
    // With the bit left out, the ShowWindow at the end sees a hidden window and sends
    // WM_SHOWWINDOW.
    w->style = dwStyle & ~WS_VISIBLE;  // shown after WM_CREATE, as ShowWindow would
    w->exStyle = dwExStyle;
    // For a child, the menu argument carries its numeric id instead of a menu.
    w->id = child || foreign ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    w->instance = hInstance;
    w->extra.assign(size_t(std::max(0, cls->wc.cbWndExtra)), 0);
    w->text = lpWindowName ? lpWindowName : L"";
    // CW_USEDEFAULT: top-level windows start at the work area's corner plus a margin, 800x600 at most.
    bool topLevel = !child && !messageOnly && !foreign;
    int x = X, y = Y, cx = nWidth, cy = nHeight;
    // A default X overrides Y as well, and a default width overrides the height. On a work area of
    // 1920 by 1040 at (0,0) the result is (100,100) with 800 by 600; a work area 640 wide gives a
    // width of 640.
    if (x == CW_USEDEFAULT) {
      x = topLevel ? work.left + 100 : 0;
      y = topLevel ? work.top + 100 : 0;
    }
    if (cx == CW_USEDEFAULT) {
      cx = topLevel ? std::min<int>(800, work.right - work.left) : 0;
      cy = topLevel ? std::min<int>(600, work.bottom - work.top) : 0;
    }
    w->rect = RECT{x, y, x + std::max(0, cx), y + std::max(0, cy)};
    w->restore = w->rect;
    // Must come before the placement and the first message: both the list code and
    // CallWindowProcedure find windows through this table.
    S().windows[reinterpret_cast<uintptr_t>(w->hwnd)] = w;
    if (auto* list = Siblings(*w))
      PlaceInList(*w, *list, TopOfBand(*w, *list));
  }
  HWND h = w->hwnd;
  // Carries the caller's original values, so a handler sees CW_USEDEFAULT unresolved and
  // WS_VISIBLE still in the style. The structure lists height before width and y before x.
  CREATESTRUCTW cs{lpParam, hInstance, hMenu, messageOnly ? HWND_MESSAGE : hWndParent, nHeight, nWidth, Y, X,
                   LONG(dwStyle), lpWindowName, lpClassName, dwExStyle};
  // A zero answer ends creation before WM_CREATE, so the window gets WM_NCDESTROY but no
  // WM_DESTROY.
  if (!CallWindowProcedure(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    CallWindowProcedure(h, WM_NCDESTROY, 0, 0);
    Remove(h);
    return nullptr;
  }
  // After a refusal here the window goes through the full DestroyWindow sequence, WM_DESTROY
  // included.
  if (CallWindowProcedure(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h))
    return nullptr;  // destroyed by its own WM_CREATE
  // Read after WM_CREATE, so a move or resize made by the handler is reflected in the two messages
  // below.
  RECT r = w->rect;
  CallWindowProcedure(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  CallWindowProcedure(h, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  // Comes after WM_CREATE has succeeded and uses the record's text, which the handler may have
  // changed.
  if (Publishable(*w))
    PublishWindow(h, w->cls->name, w->text, messageOnly, w->tid);
  if (foreign)
    WatchForeignParent(h, hWndParent);
  if (dwStyle & WS_VISIBLE)
    ShowWindow(h, SW_SHOW);
  return h;
}

// Runs in a fixed order: mark and hide, unpublish, destroy owned windows, then the window and its
// children. Only the creating thread may do this.
BOOL DestroyWindow(HWND hWnd) {
  if (IsRemoteHandle(hWnd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned;
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->tid != CurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Reached when a handler of WM_DESTROY, for example, calls DestroyWindow again; the outer call
    // finishes the work.
    if (w->destroying)
      return TRUE;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    // Windows owned from other threads are left out, as the recursive call would refuse them.
    for (auto& [v, o] : S().windows)
      if (o->owner == hWnd && o->tid == w->tid)
        owned.push_back(o->hwnd);
  }
  UnpublishWindow(hWnd);
  // A handler may already have destroyed a later entry; the call then just returns FALSE.
  for (HWND o : owned)  // owned windows go first
    DestroyWindow(o);
  DestroyTree(hWnd);
  return TRUE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_PAINT:
      // Nobody painted: the window counts as painted, so the message does not come again.
      ValidateRect(hWnd, nullptr);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_NCLBUTTONDOWN:
      // The casts to short keep the sign: 0xFFF6 means -10, a point on a monitor left of the
      // primary one.
      if (wParam == HTCAPTION && IsWindowEnabled(hWnd))
        RunSystemMoveLoop(hWnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_SETTEXT: {
      std::wstring text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      bool publish = false;
      {
        std::lock_guard lk(S().lock);
        WindowPtr w = Get(hWnd);
        if (!w)
          return FALSE;
        w->text = text;
        // A window being destroyed has already been unpublished, so its title is not sent out
        // again.
        publish = Publishable(*w) && !w->destroying;
      }
      if (publish) {
        RepublishTitle(hWnd, text);
        PresentWindowChanged(hWnd);
      }
      return TRUE;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lk(S().lock);
      WindowPtr w = Get(hWnd);
      return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_GETTEXT: {
      std::lock_guard lk(S().lock);
      WindowPtr w = Get(hWnd);
      if (!w || !lParam || wParam == 0)
        return 0;
      // wParam counts the terminator: "Hello" with room for 4 gives "Hel" and returns 3. Zero is
      // refused above, since subtracting 1 would wrap around.
      size_t n = std::min(w->text.size(), size_t(wParam) - 1);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      std::copy_n(w->text.data(), n, out);
      out[n] = 0;
      return LRESULT(n);
    }
    // This is where WM_SIZE and WM_MOVE come from after SetWindowPos. A procedure that handles
    // this message without passing it on does not get them. The flags tell which part really
    // changed.
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      RECT r;
      UINT kind;
      {
        std::lock_guard lk(S().lock);
        WindowPtr w = Get(hWnd);
        if (!w || !wp)
          return 0;
        r = w->rect;
        kind = SizeKind(*w);
      }
      if (!(wp->flags & SWP_NOSIZE))
        SendMessageW(hWnd, WM_SIZE, kind, MAKELPARAM(r.right - r.left, r.bottom - r.top));
      if (!(wp->flags & SWP_NOMOVE))
        SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
      return 0;
    }
    default:
      return 0;
  }
}

// A null procedure gives 0 here, whereas CallWindowProcedure falls back to DefWindowProcW.
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// ---- Longs, properties, text -----------------------------------------------------------------------------------

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR v) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(v);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = v;
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = v;
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(v);
      return old;
    // Replaces the bits only: no message is sent and the rectangle stays. Changing WS_VISIBLE this
    // way bypasses WM_SHOWWINDOW.
    case GWL_STYLE:
      old = LONG_PTR(w->style);
      w->style = DWORD(v);
      if (!w->parent && !w->messageOnly)
        PresentWindowChanged(hWnd);
      return old;
    case GWL_EXSTYLE: {
      old = LONG_PTR(w->exStyle);
      bool wasTop = w->exStyle & WS_EX_TOPMOST;
      w->exStyle = DWORD(v);
      // Runs after exStyle is stored, because the placement reads the new bit to pick the band.
      if (bool(w->exStyle & WS_EX_TOPMOST) != wasTop)
        if (auto* list = Siblings(*w))  // keep the top-most band in order
          PlaceInList(*w, *list, TopOfBand(*w, *list));
      if (!w->parent && !w->messageOnly)
        PresentWindowChanged(hWnd);
      return old;
    }
    case GWLP_HWNDPARENT:
      // A child only gets its current parent back and stays where it is; SetParent is what moves
      // it.
      if (w->parent) {
        old = reinterpret_cast<LONG_PTR>(w->parent);
      } else {
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(v);
        if (!w->messageOnly)
          PresentWindowChanged(hWnd);
      }
      return old;
    default:
      // The sign is tested before the conversion to size_t. With 16 extra bytes and 8-byte values,
      // index 8 fits exactly (8 + 8 = 16) and 9 is refused.
      if (nIndex < 0 || size_t(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      memcpy(&old, w->extra.data() + nIndex, sizeof(old));
      memcpy(w->extra.data() + nIndex, &v, sizeof(v));
      return old;
  }
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (nIndex) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_STYLE:
      return LONG_PTR(w->style);
    case GWL_EXSTYLE:
      return LONG_PTR(w->exStyle);
    case GWLP_HWNDPARENT:
      // Gives the owner whatever the style, while GetParent does so only for WS_POPUP.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    default: {
      if (nIndex < 0 || size_t(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      LONG_PTR v;
      memcpy(&v, w->extra.data() + nIndex, sizeof(v));
      return v;
    }
  }
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  // Extra bytes are handled here, not passed on, as the pointer-sized version would also overwrite
  // the next slot. With 8 extra bytes, indexes 0 and 4 are both valid here.
  if (nIndex >= 0) {  // 32-bit slot in the extra bytes
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w || size_t(nIndex) + sizeof(LONG) > w->extra.size()) {
      SetLastError(w ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    LONG old;
    memcpy(&old, w->extra.data() + nIndex, sizeof(old));
    memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof(dwNewLong));
    return old;
  }
  // The old value is cut to a LONG, so pointers such as the window procedure should go through the
  // Ptr variant.
  return LONG(SetWindowLongPtrW(hWnd, nIndex, LONG_PTR(dwNewLong)));
}

LONG GetWindowLongW(HWND hWnd, int nIndex) {
  if (nIndex >= 0) {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w || size_t(nIndex) + sizeof(LONG) > w->extra.size()) {
      SetLastError(w ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    LONG v;
    memcpy(&v, w->extra.data() + nIndex, sizeof(v));
    return v;
  }
  return LONG(GetWindowLongPtrW(hWnd, nIndex));
}

// Setting a name again replaces its handle. Only the value is stored; nothing here closes or frees
// what it refers to.
BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) {
  if (!lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->props[PropKey(lpString)] = hData;
  return TRUE;
}

// Null can mean no such window, no such property or a stored null; no last error is set to tell
// them apart.
HANDLE GetPropW(HWND hWnd, LPCWSTR lpString) {
  if (!lpString)
    return nullptr;
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w)
    return nullptr;
  auto it = w->props.find(PropKey(lpString));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString) {
  if (!lpString)
    return nullptr;
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w)
    return nullptr;
  auto it = w->props.find(PropKey(lpString));
  if (it == w->props.end())
    return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

// A window being destroyed still counts until Remove takes it out, so its handlers can go on using
// the handle.
BOOL IsWindow(HWND hWnd) {
  if (!hWnd)
    return FALSE;
  if (reinterpret_cast<uintptr_t>(hWnd) == kDesktop)
    return TRUE;
  if (IsRemoteHandle(hWnd))
    return RemoteIsWindow(hWnd);
  return Find(hWnd) != nullptr;
}

// Follows parents only: a window is not its own child, and owned windows do not count.
BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard lk(S().lock);
  for (WindowPtr w = Get(hWnd); w && w->parent; w = Get(w->parent))
    if (w->parent == hWndParent)
      return TRUE;
  return FALSE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  if (IsRemoteHandle(hWnd))
    return RemoteThreadProcessId(hWnd, lpdwProcessId);
  WindowPtr w = Checked(hWnd);
  if (!w)
    return 0;
  if (lpdwProcessId)
    *lpdwProcessId = DWORD(getpid());
  return w->tid;
}

HWND GetParent(HWND hWnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (w->parent)
    return w->parent;
  if (w->foreignParent)
    return w->foreignParent;
  return (w->style & WS_POPUP) ? w->owner : nullptr;  // a pop-up's "parent" is its owner
}

// Moves a window between parents, the top level and the message-only list. Its rectangle is not
// converted: one at (10,10) in the old parent is at (10,10) in the new.
HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  HWND old = nullptr;
  bool wasPublished = false, nowPublished = false;
  std::wstring cls, text;
  DWORD tid = 0;
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWndChild);
    bool toMessage = hWndNewParent == HWND_MESSAGE;
    WindowPtr p = toMessage || !hWndNewParent ? nullptr : Get(hWndNewParent);
    if (!w || (hWndNewParent && !toMessage && !p)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Climbs from the new parent, itself included, so a window cannot go under itself or one of
    // its descendants.
    for (WindowPtr a = p; a; a = a->parent ? Get(a->parent) : nullptr)
      if (a == w) {  // would make a loop
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    old = w->parent ? w->parent : w->messageOnly ? HWND_MESSAGE : reinterpret_cast<HWND>(kDesktop);
    wasPublished = Publishable(*w);
    // Must precede the two assignments below, since Siblings picks the list from those fields.
    if (auto* list = Siblings(*w))
      std::erase(*list, w->hwnd);
    w->messageOnly = toMessage;
    w->parent = p ? p->hwnd : nullptr;
    if (auto* list = Siblings(*w))
      PlaceInList(*w, *list, TopOfBand(*w, *list));
    nowPublished = Publishable(*w);
    cls = w->cls->name;
    text = w->text;
    tid = w->tid;
  }
  // A window published before and after is withdrawn and entered again, as its message-only state
  // may have changed.
  if (wasPublished)
    UnpublishWindow(hWndChild);
  if (nowPublished)
    PublishWindow(hWndChild, cls, text, hWndNewParent == HWND_MESSAGE, tid);
  return old;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (uCmd == GW_OWNER)
    return w->owner;
  if (uCmd == GW_CHILD)
    return w->children.empty() ? nullptr : w->children.front();
  // For siblings A, B, C, the next after A is B and the one before A is null.
  auto* list = Siblings(*w);
  if (!list || list->empty())
    return nullptr;
  auto it = std::find(list->begin(), list->end(), hWnd);
  switch (uCmd) {
    case GW_HWNDFIRST:
      return list->front();
    case GW_HWNDLAST:
      return list->back();
    case GW_HWNDNEXT:
      return it == list->end() || it + 1 == list->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == list->begin() || it == list->end() ? nullptr : *(it - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hwnd);
  if (!w)
    return nullptr;
  if (gaFlags == GA_PARENT)
    return w->parent ? w->parent : reinterpret_cast<HWND>(kDesktop);
  while (w->parent)
    w = Get(w->parent);
  // Stops at an owner missing from the table, such as the desktop. Flags other than GA_PARENT and
  // GA_ROOTOWNER act as GA_ROOT.
  if (gaFlags == GA_ROOTOWNER)
    while (w->owner && Get(w->owner))
      w = Get(w->owner);
  return w->hwnd;
}

HWND GetTopWindow(HWND hWnd) {
  std::lock_guard lk(S().lock);
  if (!hWnd || reinterpret_cast<uintptr_t>(hWnd) == kDesktop)
    return S().topLevel.empty() ? nullptr : S().topLevel.front();
  WindowPtr w = Get(hWnd);
  return w && !w->children.empty() ? w->children.front() : nullptr;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!Checked(hWnd))
    return FALSE;
  // Goes through a message, so a window's own procedure can intercept or alter the change.
  return BOOL(SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : L"")));
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0)
    return 0;
  lpString[0] = 0;
  // Reads the record directly; unlike setting the text, this does not ask the window's procedure.
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  size_t n = std::min(w->text.size(), size_t(nMaxCount) - 1);
  std::copy_n(w->text.data(), n, lpString);
  lpString[n] = 0;
  return int(n);
}

int GetWindowTextLengthW(HWND hWnd) {
  WindowPtr w = Checked(hWnd);
  std::lock_guard lk(S().lock);
  return w ? int(w->text.size()) : 0;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  WindowPtr w = Checked(hWnd);
  if (!w || !lpClassName || nMaxCount <= 0)
    return 0;
  // Read without the lock: nothing here changes a class name once it is registered.
  size_t n = std::min(w->cls->name.size(), size_t(nMaxCount) - 1);
  std::copy_n(w->cls->name.data(), n, lpClassName);
  lpClassName[n] = 0;
  return int(n);
}

// Searches this process first, then others. Calling again with the last result as hWndChildAfter
// continues the search; a remote handle there means the local windows have been gone through, so
// they are skipped.
HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  bool messageOnly = hWndParent == HWND_MESSAGE;
  bool topLevel = !hWndParent || reinterpret_cast<uintptr_t>(hWndParent) == kDesktop || messageOnly;
  if (!IsRemoteHandle(hWndChildAfter)) {
    std::lock_guard lk(S().lock);
    std::vector<HWND>* list;
    if (messageOnly) {
      list = &S().messageOnly;
    } else if (topLevel) {
      list = &S().topLevel;
    } else {
      WindowPtr p = Get(hWndParent);
      if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      list = &p->children;
    }
    auto it = list->begin();
    // If the given window is no longer in the list, the local search finds nothing instead of
    // starting over, which would return the same windows again.
    if (hWndChildAfter) {
      it = std::find(list->begin(), list->end(), hWndChildAfter);
      if (it != list->end())
        ++it;
    }
    for (; it != list->end(); ++it) {
      WindowPtr w = Get(*it);
      if (!w || w->destroying)
        continue;
      if (lpszClass) {
        bool match = IS_INTRESOURCE(lpszClass) ? w->cls->atom == ATOM(reinterpret_cast<ULONG_PTR>(lpszClass))
                                                : SameText(w->cls->name, lpszClass);
        if (!match)
          continue;
      }
      if (lpszWindow && !SameText(w->text, lpszWindow))
        continue;
      return w->hwnd;
    }
  }
  // Other processes are searched only for top-level or message-only windows. Atoms are excluded
  // because each process hands out its own numbers.
  if (!topLevel || (lpszClass && IS_INTRESOURCE(lpszClass))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HWND remote = FindRemoteWindow(lpszClass, lpszWindow, messageOnly,
                                 IsRemoteHandle(hWndChildAfter) ? hWndChildAfter : nullptr);
  if (!remote)
    SetLastError(ERROR_FILE_NOT_FOUND);
  return remote;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc)
    return FALSE;
  // Walks a copy, so callbacks may create or destroy windows; IsWindow skips those gone since. The
  // result is TRUE even when the callback stops the walk.
  for (HWND h : TopLevelWindows())
    if (IsWindow(h) && !lpEnumFunc(h, lParam))
      break;
  return TRUE;
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc)
    return FALSE;
  std::vector<HWND> all = hWndParent ? WindowAndDescendants(hWndParent) : TopLevelWindows();
  // Entry 0 is the parent itself and is skipped. For a null parent the list holds top-level
  // windows, all of which count.
  for (size_t i = hWndParent ? 1 : 0; i < all.size(); ++i)
    if (IsWindow(all[i]) && !lpEnumFunc(all[i], lParam))
      break;
  return TRUE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  WindowPtr w = Checked(hWnd);
  std::lock_guard lk(S().lock);
  // Looks at the window's own bit only; a disabled parent does not make it disabled here.
  return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  bool wasDisabled;
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = w->style & WS_DISABLED;
    if (bEnable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // WM_ENABLE goes out only on a real change: for an already disabled window and bEnable FALSE,
  // both sides are true and the call ends here.
  if (wasDisabled == !bEnable)
    return wasDisabled;
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return wasDisabled;
}

// ---- Geometry and state ----------------------------------------------------------------------------------------

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect)
    return FALSE;
  if (reinterpret_cast<uintptr_t>(hWnd) == kDesktop) {
    *lpRect = PrimaryRect();
    return TRUE;
  }
  if (IsRemoteHandle(hWnd))
    return RemoteWindowRect(hWnd, lpRect);
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A child at (10,20)-(60,50) in a window at (100,50) comes out as (110,70)-(160,100).
    POINT o = w->parent ? Origin(w->parent) : POINT{0, 0};
    *lpRect = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
  }
  // Outside the block above, as this may ask another process and must not hold the lock.
  POINT f = ForeignOrigin(hWnd);
  OffsetRectBy(*lpRect, f.x, f.y);
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  RECT r;
  if (!lpRect || !GetWindowRect(hWnd, &r))
    return FALSE;
  *lpRect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// Works in two locked halves with WM_WINDOWPOSCHANGING between them, then reports with
// WM_WINDOWPOSCHANGED. Coordinates are relative to the parent, as in the record.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, std::max(0, cx), std::max(0, cy), uFlags};
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The unused fields get the current values, so the handler of WM_WINDOWPOSCHANGING sees the
    // real position and size.
    if (uFlags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (uFlags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The handler may edit `pos`. From here on its flags and values count, not the arguments.
  if (!(uFlags & SWP_NOSENDCHANGING))
    SendMessageW(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  bool shown = false, activated = false;
  {
    std::lock_guard lk(S().lock);
    // Looked up again because the handler may have destroyed the window.
    WindowPtr w = Get(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT old = w->rect;
    if (!(pos.flags & SWP_NOMOVE))
      OffsetRectBy(w->rect, pos.x - w->rect.left, pos.y - w->rect.top);
    if (!(pos.flags & SWP_NOSIZE)) {
      // Computed from the left edge after the move, so the order of these two steps matters.
      w->rect.right = w->rect.left + pos.cx;
      w->rect.bottom = w->rect.top + pos.cy;
    }
    // Parts that ended up unchanged are flagged, which keeps DefWindowProcW from sending needless
    // WM_MOVE and WM_SIZE.
    if (old.left == w->rect.left && old.top == w->rect.top)
      pos.flags |= SWP_NOMOVE;
    if (old.right - old.left == w->rect.right - w->rect.left && old.bottom - old.top == w->rect.bottom - w->rect.top)
      pos.flags |= SWP_NOSIZE;
    if (!(pos.flags & SWP_NOZORDER)) {
      if (auto* list = Siblings(*w)) {
        HWND after = pos.hwndInsertAfter;
        bool top = list == &S().topLevel;
        if (after == HWND_TOPMOST) {
          if (top)
            w->exStyle |= WS_EX_TOPMOST;
          PlaceInList(*w, *list, 0);
        } else if (after == HWND_NOTOPMOST) {
          w->exStyle &= ~DWORD(WS_EX_TOPMOST);
          PlaceInList(*w, *list, TopOfBand(*w, *list));
        } else if (after == HWND_TOP) {
          PlaceInList(*w, *list, TopOfBand(*w, *list));
        } else if (after == HWND_BOTTOM) {
          // A top-most window sent to the bottom loses that state; otherwise it could sink no
          // lower than its band.
          w->exStyle &= ~DWORD(WS_EX_TOPMOST);
          PlaceInList(*w, *list, list->size());
        } else if (after != hWnd) {
          auto it = std::find(list->begin(), list->end(), after);
          if (it != list->end()) {
            if (top) {  // placed after a window, it takes that window's band
              if (IsTopMost(after))
                w->exStyle |= WS_EX_TOPMOST;
              else
                w->exStyle &= ~DWORD(WS_EX_TOPMOST);
            }
            // Taken out before the index is computed. For W, A, B and "after A", the index is then
            // 1 and gives A, W, B; counted with W still in, it would be 2 and W would land behind
            // B.
            std::erase(*list, hWnd);
            size_t idx = size_t(std::find(list->begin(), list->end(), after) - list->begin()) + 1;
            PlaceInList(*w, *list, idx);
          }
        }
      }
    }
    if (pos.flags & SWP_SHOWWINDOW)
      w->style |= WS_VISIBLE;
    else if (pos.flags & SWP_HIDEWINDOW)
      w->style &= ~WS_VISIBLE;
    // Hiding clears the activation but picks no successor. Showing wins if both flags are set.
    if (pos.flags & SWP_HIDEWINDOW && !(pos.flags & SWP_SHOWWINDOW)) {
      if (S().foreground == hWnd)
        S().foreground = nullptr;
      if (S().active[w->tid] == hWnd)
        S().active[w->tid] = nullptr;
    }
    if (!(pos.flags & SWP_NOACTIVATE) && !w->parent && !w->messageOnly && (w->style & WS_VISIBLE)) {
      ActivateRecord(w);
      activated = true;
    }
    // Means the presenter has to be told; it holds for hidden top-level windows too, since hiding
    // is also a change.
    shown = !w->parent && !w->messageOnly;
  }
  if (shown)
    PresentWindowChanged(hWnd);
  if (activated)
    PresentForeground(hWnd);
  SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

// Turns a show command into style bits and a target rectangle, then leaves the change to
// SetWindowPos. Returns whether the window was visible before.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  bool wasVisible;
  RECT target{};
  bool changeRect = false;
  bool activate = false;
  {
    std::lock_guard lk(S().lock);
    WindowPtr w = Get(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = w->style & WS_VISIBLE;
    bool normal = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
    switch (nCmdShow) {
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        // Saved only from the normal state. A window at (100,100) that is maximised and then
        // minimised still restores to (100,100), not to the maximised or off-screen rectangle.
        if (normal)
          w->restore = w->rect;
        w->style = (w->style | WS_MINIMIZE) & ~DWORD(WS_MAXIMIZE);
        target = RECT{kMinimizedPos, kMinimizedPos, kMinimizedPos + 160, kMinimizedPos + 28};
        changeRect = true;
        activate = nCmdShow == SW_SHOWMINIMIZED;
        break;
      case SW_MAXIMIZE: {
        if (normal)
          w->restore = w->rect;
        w->style = (w->style | WS_MAXIMIZE) & ~DWORD(WS_MINIMIZE);
        // The monitor is chosen from the normal rectangle, because the current one may be the
        // off-screen minimised position.
        RECT r = w->restore;
        MONITORINFO mi{sizeof(mi)};
        GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi);
        target = w->parent ? RECT{0, 0, 0, 0} : mi.rcWork;
        if (w->parent && Get(w->parent)) {
          // A maximised child fills its parent's client area, expressed in the parent's
          // coordinates and thus starting at (0,0).
          RECT pr = Get(w->parent)->rect;
          target = RECT{0, 0, pr.right - pr.left, pr.bottom - pr.top};
        }
        changeRect = true;
        activate = true;
        break;
      }
      case SW_SHOWNORMAL:
      case SW_RESTORE:
      case SW_SHOWDEFAULT:
        if (!normal) {
          w->style &= ~DWORD(WS_MINIMIZE | WS_MAXIMIZE);
          target = w->restore;
          changeRect = true;
        }
        activate = true;
        break;
      case SW_SHOW:
        activate = true;
        break;
      case SW_SHOWNA:
      case SW_SHOWNOACTIVATE:
      case SW_HIDE:
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
  }
  bool show = nCmdShow != SW_HIDE;
  // Sent only when visibility changes, and before the style bit does, so a handler still sees the
  // old state.
  if (show != wasVisible)
    SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  UINT flags = (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE);
  if (!changeRect)
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  // Nothing would change. SW_SHOW on a visible window gets past this, since it still activates.
  if (show == wasVisible && !changeRect && !activate)
    return wasVisible;
  SetWindowPos(hWnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
               flags);
  return wasVisible;
}

BOOL IsWindowVisible(HWND hWnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w)
    return FALSE;
  // The window and its ancestors must each have the bit. A minimised window still counts as
  // visible.
  for (; w; w = w->parent ? Get(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE))
      return FALSE;
  return TRUE;
}

BOOL IsIconic(HWND hWnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hWnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  return w && (w->style & WS_MAXIMIZE);
}

// Without SWP_NOACTIVATE this also activates a visible top-level window.
BOOL BringWindowToTop(HWND hWnd) { return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND GetForegroundWindow() {
  std::lock_guard lk(S().lock);
  return S().foreground;
}

BOOL SetForegroundWindow(HWND hWnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w)
    return FALSE;
  // A child cannot be the foreground window; its root takes that place, and the focus record too,
  // without focus messages.
  while (w->parent)
    w = Get(w->parent);
  ActivateRecord(w);
  S().focus[w->tid] = w->hwnd;
  if (auto* list = Siblings(*w))
    PlaceInList(*w, *list, TopOfBand(*w, *list));
  if (!w->messageOnly) {
    PresentWindowChanged(w->hwnd);
    PresentForeground(w->hwnd);
  }
  return TRUE;
}

HWND GetActiveWindow() {
  std::lock_guard lk(S().lock);
  auto it = S().active.find(CurrentThreadId());
  return it == S().active.end() ? nullptr : it->second;
}

HWND SetActiveWindow(HWND hWnd) {
  std::lock_guard lk(S().lock);
  WindowPtr w = Get(hWnd);
  if (!w || w->tid != CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = S().active[w->tid];
  ActivateRecord(w);
  // The window becomes active and foreground but keeps its place in the z-order, unlike with
  // SetForegroundWindow.
  if (!w->parent && !w->messageOnly)
    PresentForeground(w->hwnd);
  return old;
}

HWND GetFocus() {
  std::lock_guard lk(S().lock);
  auto it = S().focus.find(CurrentThreadId());
  return it == S().focus.end() ? nullptr : it->second;
}

HWND SetFocus(HWND hWnd) {
  HWND old;
  {
    std::lock_guard lk(S().lock);
    DWORD tid = CurrentThreadId();
    if (hWnd) {
      WindowPtr w = Get(hWnd);
      if (!w || w->tid != tid) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    old = S().focus[tid];
    if (old == hWnd)
      return old;
    // Recorded before the messages go out, so GetFocus inside either handler returns the new
    // window. A null handle leaves the thread without focus.
    S().focus[tid] = hWnd;
  }
  // The previous window may have been destroyed by now.
  if (old && IsWindow(old))
    SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd)
    SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktop); }

namespace {
// The screen position of the window's client area; false for a window that is none.
bool ScreenOrigin(HWND hWnd, POINT* origin) {
  {
    std::lock_guard lk(S().lock);
    if (!Get(hWnd))
      return false;
    *origin = Origin(hWnd);
  }
  // The lock is already released here, as ForeignOrigin requires.
  POINT f = ForeignOrigin(hWnd);
  origin->x += f.x;
  origin->y += f.y;
  return true;
}
}  // namespace

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  POINT o;
  if (!lpPoint || !ScreenOrigin(hWnd, &o))
    return FALSE;
  // With the client area at (110,70), the client point (5,5) becomes (115,75); ScreenToClient
  // subtracts the same origin.
  lpPoint->x += o.x;
  lpPoint->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  POINT o;
  if (!lpPoint || !ScreenOrigin(hWnd, &o))
    return FALSE;
  lpPoint->x -= o.x;
  lpPoint->y -= o.y;
  return TRUE;
}

// Looks for the front-most visible hit, then repeats among that window's children until none
// matches. With a window at (100,50) and its child at (10,20)-(60,50), screen point (115,75)
// becomes (15,25) and hits the child.
HWND WindowFromPoint(POINT pt) {
  std::lock_guard lk(S().lock);
  // Right and bottom edges are outside: a width of 100 from 0 covers 0 to 99, so adjoining windows
  // do not both claim a point.
  auto inside = [](const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
  HWND found = nullptr;
  const std::vector<HWND>* list = &S().topLevel;
  POINT local = pt;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (HWND h : *list) {
      WindowPtr w = Get(h);
      if (w && (w->style & WS_VISIBLE) && inside(w->rect, local)) {
        found = h;
        local.x -= w->rect.left;
        local.y -= w->rect.top;
        list = &w->children;
        deeper = true;
        // Needed because `list` now refers to the children, while this loop still walks the
        // previous list.
        break;
      }
    }
  }
  return found;
}

BOOL FlashWindowEx(PFLASHWINFO pfwi) {
  if (!pfwi || !IsWindow(pfwi->hwnd))
    return FALSE;
  return GetForegroundWindow() == pfwi->hwnd;  // nothing flashes here; the answer is "was it active"
}
