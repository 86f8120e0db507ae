#pragma once
// Element lookup by name for the classes of this layer.
#include <CantixHBWrapper/HBAssert.h>
#include <HB/HB.h>
#include <win/cstring.h>

namespace Util::HB {

// The child `name` of `parent` (IHBElement::GetElementByName: depth first, "a/b" paths) as I, stored in `out`
// with one reference. False when the child is missing or is no I; false after the assertion "FALSE" when
// parent, name or out is null. `out` is any holder with operator& (CComPtr, ATL::CNVComPtr) or an I**.
template <class I, class Out>
bool GetElementByName(IHBElement* parent, LPCWSTR name, Out& out) {
  if (!parent || !name) {
    hbwrapper::Assert(L"FALSE", L"UtilHB", __LINE__);
    return false;
  }
  CComPtr<IHBElement> child;
  if (FAILED(parent->GetElementByName(name, &child)) || !child)
    return false;
  I* found = nullptr;
  if (FAILED(child->QueryInterface(win::uuidof<I>(), reinterpret_cast<void**>(&found))) || !found)
    return false;
  out = static_cast<I*>(nullptr);
  I** slot = &out;
  *slot = found;
  return true;
}

template <class I>
bool GetElementByName(IHBElement* parent, LPCWSTR name, I** out) {
  if (!out) {
    hbwrapper::Assert(L"FALSE", L"UtilHB", __LINE__);
    return false;
  }
  *out = nullptr;
  CComPtr<I> found;
  if (!GetElementByName<I>(parent, name, found))
    return false;
  *out = found.Detach();
  return true;
}

// The element's name ("" for none or no element).
inline CStringW ElementName(IHBElement* element) {
  CComBSTR name;
  if (element)
    element->get_Name(&name);
  return name.m_str ? CStringW(name.m_str) : CStringW();
}

}  // namespace Util::HB
