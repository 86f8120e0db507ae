#pragma once
// Building element trees from XTML layouts (Util::HB::RawCreateHBElementByXtml and its attach form).
#include <HB/HB.h>

#include <memory>
#include <string>

#include "xtml/XtmlReader.h"

namespace hb::xtml {

// The parsed layout file of a platform path, from the cache when its bytes did not change; null with a reason.
std::shared_ptr<const Document> LoadDocument(const std::wstring& path, std::wstring* error);
// The platform path of a layout file named in a reference ("F.xml" in package "platform" is
// "platformxtml:F.xml"; a name with a prefix stays as it is).
std::wstring LayoutPath(const std::wstring& file, const std::wstring& package);

HRESULT Build(LPCWSTR reference, IHBElement** out, IHBElement* parent, LPCWSTR package, int flags);
HRESULT Attach(LPCWSTR reference, IHBElement* element, IHBElement* parent, LPCWSTR package, int flags);
const std::wstring& LastError();
void ResetDocuments();

}  // namespace hb::xtml
