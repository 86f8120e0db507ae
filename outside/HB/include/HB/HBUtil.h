#pragma once
// The element engine's functions: creating elements from XTML layouts and by class id, dispatching records,
// point conversions and the DPI handling of records. UI thread (the thread that declared itself the logic thread,
// Common/Boot.h) unless a function says otherwise.
//
// XTML layouts: UTF-8 XML files of the UI package's folder "xtml/" ("platformxtml:"). A reference names a file
// and one of its top-level elements joined by "|": "MessageBox.xml|MessageBoxWnd" (in the package named by the
// package string, "platform" for the platform core's), or "platformxtml:MessageBox.xml|MessageBoxWnd". A layout
// is outside input: one that is too deep (64 levels), too large (1 MiB), has too many attributes on an element
// (64) or elements (65536), or names an unknown kind, style or class id fails its creation with a logged reason
// (Util::HB::GetLastXtmlError) and never creates half a tree.
#include <HB/HBControls.h>
#include <HB/HBElement.h>
#include <HB/HBObjects.h>
#include <HB/HBWin.h>

#include <string>
#include <vector>

namespace Util::HB {

// Builds the element tree of `reference` under `parent` (null: none; a window's parent may be a host window,
// HB/HBWin.h) and gives its root with one reference. `package` is the package string of references without a
// prefix (null or empty: the platform core's). flags 1: `reference` is the XTML text itself (one top-level
// element, created without parent). E_INVALIDARG for a null reference or out pointer, E_FAIL for a layout that
// cannot be read or built (nothing is created).
HRESULT RawCreateHBElementByXtml(LPCWSTR reference, IHBElement** element, IHBElement* parent, LPCWSTR package,
                                 int flags);
// The same layout built into an existing element: its attributes and children go to `element`, which is put
// under `parent` when it has no parent yet.
HRESULT RawAttachHBElementByXtml(LPCWSTR reference, IHBElement* element, IHBElement* parent, LPCWSTR package,
                                 int flags);
// Why the last creation from XTML failed (empty after one that worked).
std::wstring GetLastXtmlError();

// An engine object: the engine's own kinds first (their interface ids are their class ids; IID_IHBControl and
// IID_IHBListView give the default control and list view, base objects of custom controls), then in-process
// classes registered in HKEY_CLASSES_ROOT (the thread must have COM initialised). Nonzero when *object holds
// one reference.
BOOL CreateObject(REFCLSID clsid, REFIID iid, void** object);

// Dispatches a record to `frame` as the engine dispatches its own (HB/HBEvents.h); the header gets HBARGF_USER.
HRESULT DispatchFrameMsg(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult);

// A screen point (device pixels) as a point of the frame's client area (element units, or device pixels under
// the scale-ignore flag). FALSE for a frame in no window.
BOOL ScreenPoint2ClientPoint(IHBFrame* frame, POINT* point);
// A point of the frame's client area (element units, or device pixels under the scale-ignore flag) as a point
// of its window's client area (device pixels); ClientToScreen of the window's HWND then gives the screen point.
BOOL FramePoint2WindowPoint(IHBFrame* frame, POINT* point);

// The accessibility events that controls reported (IHBControl::NotifyAccEvent), oldest first; the log is emptied.
struct AccEvent {
  DWORD event;
  LONG childId;
  std::wstring element;  // the control's name
};
std::vector<AccEvent> TakeAccEvents();

}  // namespace Util::HB

namespace Util::HB::DPI {

// Turns the element values of a record made in device pixels (HBARGF_PIXELS) into the calling thread's units:
// element units, or device pixels while the scale-ignore flag is set. A record passes through once (the flag is
// cleared); null is ignored.
void HandleMessageScale(tagBaseArg* arg);

}  // namespace Util::HB::DPI

namespace Util::Metadata {

// The element or object that an attribute's text names: a picture path ("res:a.png", "platformres:a.png",
// "OSRoot:/x.png") as a texture object (IHBTexture), a colour ("#RRGGBB", "#AARRGGBB", "0xAARRGGBB") as a solid
// brush (IHBSolidBrush). An interface entry is queried as it is. FALSE when the entry is absent or names nothing
// of the kind `iid` asks for.
BOOL TransMd2HBElement(INVData* data, LPCWSTR key, REFIID iid, void** object);

}  // namespace Util::Metadata
