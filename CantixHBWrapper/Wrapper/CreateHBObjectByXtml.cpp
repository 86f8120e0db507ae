#include <CantixHBWrapper/CreateHBObjectByXtml.h>

#include <string>

namespace melodex {
namespace {

// The interface id of an engine interface named by its type.
const GUID* IidOf(const std::type_info* type) {
  if (!type)
    return &IID_IHBElement;
  static const struct {
    const std::type_info& type;
    const GUID& iid;
  } kTypes[] = {{typeid(IHBElement), IID_IHBElement}, {typeid(IHBFrame), IID_IHBFrame},
                {typeid(IHBControl), IID_IHBControl}, {typeid(IHBWin), IID_IHBWin},
                {typeid(IHBPopupWin), IID_IHBPopupWin}, {typeid(IHBStandardWin), IID_IHBStandardWin},
                {typeid(IHBFloatingWin), IID_IHBFloatingWin}};
  for (auto& t : kTypes)
    if (t.type == *type)
      return &t.iid;
  return &IID_IHBElement;
}

std::wstring PackageOf(INVCore* core) {
  LPCWSTR package = core ? core->GetPackageString() : nullptr;
  if (package && *package)
    return package;
  CComPtr<INVCore> platform;
  if (SUCCEEDED(Util::Core::GetPlatformCore(&platform)) && platform && platform->GetPackageString())
    return platform->GetPackageString();
  return L"";
}

}  // namespace

HRESULT CreateHBObjectByXtml(CStringW xtml, const std::type_info* type, void** out, IHBElement* parent,
                             INVCore* core) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  std::wstring package = PackageOf(core);
  CComPtr<IHBElement> element;
  Util::HB::RawCreateHBElementByXtml(xtml.GetString(), &element, parent, package.c_str(), 0);
  if (!element)
    return E_FAIL;
  // The caller uses the pointer as the interface it names: hand out that interface of the root, never a
  // pointer of another type.
  if (FAILED(element->QueryInterface(*IidOf(type), out)) || !*out) {
    *out = nullptr;
    element->Destroy();
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace melodex
