#pragma once
// The local DNS helper: a hidden window made at boot and the lookup of the system resolver's first name server,
// which goes into the configuration store ("ServerReport_"/"localdns") for the download reports. No request to the
// service. One per process; UI thread; the window is destroyed at exit.
#include <protocol/CHiddenNotifyWindow.h>

#include <win/cstring.h>

class CGetLocalDns : public CHiddenNotifyWindow {
 public:
  static constexpr const wchar_t* kResolverFile = L"/etc/resolv.conf";

  static CGetLocalDns* GetInstance();
  // The hidden window (a message-only window under the desktop); null when it could not be made.
  HWND Create(HWND parent);
  // Stores the system resolver's first name server; TRUE when one was found (the stored value is left as it was
  // otherwise).
  BOOL GetLocalDns();
  // The first "nameserver" of a resolver file that is a numeric IPv4 or IPv6 address; empty when there is none.
  static CStringW ReadNameServer(const CStringW& resolverFile);

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  CGetLocalDns() = default;
};
