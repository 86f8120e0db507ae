#pragma once
// The test plug-in control (HBTestPlugin.so): a custom control in its own library, registered by the tests in
// HKEY_CLASSES_ROOT, built on the engine's default control (created with IID_IHBControl as class id and told its
// outer object), forwarding every member it does not replace.
#include <HB/HB.h>

inline constexpr GUID CLSID_HBTestPlugin = win::GuidFromLiteral("{C0FFEE01-3A5B-4C7D-9E1F-2A4B6C8D0E12}");

// What the control saw, in order: "create(<parent name>)", "attributes(frameCount=<type>:<text>)",
// "handler(<message>)" for records aimed at it.
struct ITestPluginLog : public IUnknown {
  STDMETHOD(GetLog)(BSTR* log) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(ITestPluginLog, "{C0FFEE02-3A5B-4C7D-9E1F-2A4B6C8D0E12}")
