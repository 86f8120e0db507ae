#pragma once
// The two interfaces a scriptable control offers its host: IObjectSafety (what the control declares safe for
// untrusted callers and data) and IObjectWithSite (the host's site handed to the control). Declarations only.
#include <win/com.h>

#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002
#define INTERFACE_USES_DISPEX 0x00000004
#define INTERFACE_USES_SECURITY_MANAGER 0x00000008

struct IObjectSafety : public IUnknown {
  STDMETHOD(GetInterfaceSafetyOptions)(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) = 0;
  STDMETHOD(SetInterfaceSafetyOptions)(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IObjectSafety, "{CB5BDC81-93C1-11CF-8F20-00805F2CD064}")

struct IObjectWithSite : public IUnknown {
  STDMETHOD(SetSite)(IUnknown* pUnkSite) = 0;
  STDMETHOD(GetSite)(REFIID riid, void** ppvSite) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IObjectWithSite, "{FC4801A3-2BA9-11CF-A229-00AA003D7352}")
