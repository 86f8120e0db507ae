#pragma once
// The class object of Misc. A static object of the module: its references lock the module only through
// LockServer, as class objects of in-process servers do.
#include <win/com.h>

namespace vocorabs {

class CMiscClassFactory final : public IClassFactory {
 public:
  static CMiscClassFactory& Instance();

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHOD(LockServer)(BOOL fLock) override;
};

}  // namespace vocorabs
