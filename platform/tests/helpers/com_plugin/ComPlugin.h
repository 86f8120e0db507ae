#pragma once
// The one class of the test plug-in com_plugin.so: a counter reached through its own vtable and through
// IDispatch. The plug-in exports DllGetClassObject, DllCanUnloadNow and ComPluginLiveObjects (objects alive now).
#include <win/com.h>

struct ICounter : public IDispatch {
  STDMETHOD(Add)(LONG amount, LONG* total) = 0;
  STDMETHOD(Echo)(BSTR text, BSTR* echoed) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(ICounter, "{5B0E8C11-7A3D-4F2E-9C61-2D8F0A4B7E93}")

inline constexpr CLSID CLSID_Counter = win::GuidFromLiteral("{C3A9F2D4-1B6E-4D7A-8E05-6F1C2B3D4A59}");

// Dispatch identifiers of the counter.
enum CounterDispid : DISPID {
  kDispidAdd = 1,    // Add(VT_I4 amount) -> VT_I4 total
  kDispidEcho = 2,   // Echo(VT_BSTR text) -> VT_BSTR "echo:" + text
  kDispidTotal = 3,  // Total: get VT_I4, put VT_I4
  kDispidJoin = 4,   // Join(VT_BSTR text, VT_I4 number) -> VT_BSTR text + ":" + number
};

typedef LONG (*ComPluginLiveObjectsFn)();
