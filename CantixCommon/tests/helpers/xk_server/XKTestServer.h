#pragma once
// What the interop tests tell the test automation server, through its exports (looked up by name once the test
// has loaded the same library the registry names). The server serves CLSID_XKApi as XKApi.h describes it.
#include <win/oleauto.h>

#include <stdint.h>

#include <string>
#include <vector>

struct XKTestAccount {
  // VT_UI4: the number is offered as "UUin" (and "Uin" as VT_I4 beside it); VT_I4: only "Uin"; any other type:
  // only "Uin", as that type (the number's decimal text for VT_BSTR).
  VARTYPE uinType = VT_UI4;
  uint32_t uin = 0;
  std::wstring nick;
  int face = 0;
  int state = 10;
  uint32_t processId = 0;
  std::wstring version;
  std::wstring signature;
  bool richStatus = true;
  bool richStatusInternational = false;
};

// The accounts that creators made from now on list, in this order.
typedef void (*XKTestServerSetAccountsFn)(const std::vector<XKTestAccount>* accounts);
// The rich status set so far, one "<uin> <object> <RSID> <RSData>" text per call, oldest first.
typedef void (*XKTestServerRichStatusCallsFn)(std::vector<std::wstring>* calls);
// A new, empty parameter bag (one reference for the caller).
typedef IUnknown* (*XKTestServerNewParamsFn)();
// Objects of the server still alive.
typedef long (*XKTestServerObjectsFn)();
