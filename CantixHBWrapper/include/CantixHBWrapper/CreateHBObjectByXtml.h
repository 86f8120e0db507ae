#pragma once
// Creation of engine objects from layouts for the classes of this layer and the windows built on them.
#include <Common/Boot.h>
#include <HB/HB.h>
#include <win/cstring.h>

#include <typeinfo>

namespace melodex {

// Builds the element tree of the layout reference `xtml` ("File.xml|Name", optionally "platformxtml:..."; a
// reference without prefix is read from the package of `core`, or of the platform core when null) under
// `parent` (null: none), and stores its root in *out with one reference, as the interface `type` names
// (typeid of IHBElement, IHBFrame, IHBControl, IHBWin, IHBPopupWin, IHBStandardWin or IHBFloatingWin; null or
// another type: IHBElement). S_OK; E_POINTER for a null out; E_FAIL when nothing was created, or when the root
// is not of that interface (the tree is then destroyed again and *out is null).
HRESULT CreateHBObjectByXtml(CStringW xtml, const std::type_info* type, void** out, IHBElement* parent,
                             INVCore* core);

}  // namespace melodex
