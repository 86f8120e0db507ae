// The engine's functions (HB/HBUtil.h) and its start and stop as the engine module "HB".
#include <Common/Boot.h>
#include <Common/DPI.h>
#include <Common/NVData.h>

#include "core/Attr.h"
#include "core/Element.h"
#include "core/Kinds.h"
#include "core/Styles.h"
#include "objects/Objects.h"
#include "window/Window.h"
#include "xtml/XtmlBuilder.h"

namespace {

HRESULT ModuleInit(INVCore*) {
  for (auto& c : hb::BuiltinClasses())
    Util::Core::RegisterObjectClass(c.clsid, c.create);
  return S_OK;
}

// Windows are destroyed first, while the classes, styles and pictures their elements may use still
// exist. The shared caches are emptied last.
void ModuleExit() {
  hb::Window::DestroyAll();
  for (auto& c : hb::BuiltinClasses())
    Util::Core::UnregisterObjectClass(c.clsid);
  hb::ResetStyles();
  hb::ResetPictures();
  hb::xtml::ResetDocuments();
}

// The initialiser runs during static initialisation, so the module is registered without anyone
// calling into this file. The bool exists only to carry it.
const bool kRegistered = [] {
  Util::Boot::RegisterEngineModule(L"HB", ModuleInit, ModuleExit);
  return true;
}();

}  // namespace

namespace Util::HB {

HRESULT RawCreateHBElementByXtml(LPCWSTR reference, IHBElement** element, IHBElement* parent, LPCWSTR package,
                                 int flags) {
  return hb::xtml::Build(reference, element, parent, package, flags);
}

HRESULT RawAttachHBElementByXtml(LPCWSTR reference, IHBElement* element, IHBElement* parent, LPCWSTR package,
                                 int flags) {
  return hb::xtml::Attach(reference, element, parent, package, flags);
}

std::wstring GetLastXtmlError() {
  return hb::xtml::LastError();
}

// Built-in classes are tried first, and only REGDB_E_CLASSNOTREG leads on to the platform core, or
// to COM when there is no core. Any other failure of a built-in class is final.
BOOL CreateObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object)
    return FALSE;
  *object = nullptr;
  HRESULT hr = hb::CreateBuiltin(clsid, iid, object);
  if (hr != REGDB_E_CLASSNOTREG)
    return SUCCEEDED(hr) && *object;
  CComPtr<INVCore> core;
  if (SUCCEEDED(Util::Core::GetPlatformCore(&core)) && core)
    hr = core->CreateObject(clsid, iid, object);
  else
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
  // Callers can rely on a null pointer whenever the result is FALSE because of an error.
  if (FAILED(hr) && *object)
    *object = nullptr;
  return SUCCEEDED(hr) && *object;
}

HRESULT DispatchFrameMsg(IHBFrame* frame, tagBaseArg* arg, BOOL* pbHandled, LRESULT* plResult) {
  if (!frame || !arg)
    return E_POINTER;
  return frame->DispatchRecord(arg, pbHandled, plResult);
}

// The point comes in screen pixels; the result is in units unless the caller works in pixels. For
// a frame at (300, 200), the point (350, 260) becomes (50, 60) pixels, or (25, 30) units at double
// scale.
BOOL ScreenPoint2ClientPoint(IHBFrame* frame, POINT* point) {
  hb::Element* e = hb::CoreOf(frame);
  if (!e || !point || !e->WindowOf())
    return FALSE;
  RECT s = e->ScreenRectPixels();
  POINT px{point->x - s.left, point->y - s.top};
  *point = hb::CallerInPixels() ? px : POINT{hb::ToUnits(px.x), hb::ToUnits(px.y)};
  return TRUE;
}

// Here the input is in the caller's measure, but the result is in window pixels in either case.
BOOL FramePoint2WindowPoint(IHBFrame* frame, POINT* point) {
  hb::Element* e = hb::CoreOf(frame);
  if (!e || !point || !e->WindowOf())
    return FALSE;
  RECT w = e->WindowRectPixels();
  POINT local = hb::CallerInPixels() ? *point : POINT{hb::ToPx(point->x), hb::ToPx(point->y)};
  *point = POINT{w.left + local.x, w.top + local.y};
  return TRUE;
}

}  // namespace Util::HB

namespace Util::HB::DPI {

void HandleMessageScale(tagBaseArg* arg) {
  if (!arg || !(arg->uHeader & HBARGF_PIXELS))
    return;
  // The flag is cleared before anything else, even when scaling is ignored, so a second call on
  // the same record does not scale it twice.
  arg->uHeader &= ~UINT(HBARGF_PIXELS);
  if (IsScaleIgnore())
    return;
  if (arg->uMsg == HBMSG_SIZECHANGED) {
    arg->p1 = UnscaleLONG(LONG(arg->p1));
    arg->p2 = UnscaleLONG(LONG(arg->p2));
    arg->p3 = UnscaleLONG(LONG(arg->p3));
    arg->p4 = UnscaleLONG(LONG(arg->p4));
  }
}

}  // namespace Util::HB::DPI

namespace Util::Metadata {

// A stored interface is queried directly, while a text is turned into a brush or texture by
// MakeDraw. Other value types give FALSE.
BOOL TransMd2HBElement(INVData* data, LPCWSTR key, REFIID iid, void** object) {
  if (!data || !key || !object)
    return FALSE;
  *object = nullptr;
  DWORD type = data->GetType(key);
  if (type == NVDATA_INTERFACE)
    return SUCCEEDED(data->GetInterface(key, iid, object)) && *object;
  if (type != NVDATA_METADATA && type != NVDATA_STRING)
    return FALSE;
  LPCWSTR text = nullptr;
  if (FAILED(data->GetString(key, &text)) || !text)
    return FALSE;
  CComPtr<IHBDraw> draw = hb::MakeDraw(text);
  if (!draw)
    return FALSE;
  return SUCCEEDED(draw->QueryInterface(iid, object)) && *object;
}

}  // namespace Util::Metadata
