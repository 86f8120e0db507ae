#pragma once
// The launcher control: IMisc (dispatched by a table of names and ids), IObjectSafety (safe for scripting by
// untrusted callers, option 1, only), IObjectWithSite and one connection point for _IMiscEvents, which is never
// fired. Aggregatable: with an outer object every interface's IUnknown goes to it and the outer holds the
// non-delegating unknown. Apartment-threaded: used on the thread that made it.
#include <win/objsafe.h>

#include <VocoraBS/VocoraBS.h>

namespace vocorabs {

class CMisc final : public IMisc, public IObjectSafety, public IObjectWithSite, public IConnectionPointContainer {
 public:
  // The class factory's creation: CLASS_E_NOAGGREGATION when an outer asks for anything but IUnknown.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

  // IUnknown, delegating to the controlling unknown.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return outer_->AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return outer_->Release(); }

  // IDispatch
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHOD(Invoke)
  (DISPID dispIdMember,
   REFIID riid,
   LCID lcid,
   WORD wFlags,
   DISPPARAMS* pDispParams,
   VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo,
   UINT* puArgErr) override;

  // IMisc
  STDMETHOD(RunVocora)(VARIANT bstrArgs) override;
  STDMETHOD(IsVocoraInstall)(VARIANT_BOOL* pVal) override;

  // IObjectSafety
  STDMETHOD(GetInterfaceSafetyOptions)(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override;
  STDMETHOD(SetInterfaceSafetyOptions)(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override;

  // IObjectWithSite
  STDMETHOD(SetSite)(IUnknown* pUnkSite) override;
  STDMETHOD(GetSite)(REFIID riid, void** ppvSite) override;

  // IConnectionPointContainer
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

 private:
  // The object's own identity: answers every interface and owns the reference count.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CMisc* owner) : owner_(owner) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

   private:
    CMisc* owner_;
  };

  explicit CMisc(IUnknown* outer);
  ~CMisc();

  Inner inner_{this};
  IUnknown* outer_;
  ULONG refs_ = 0;
  DWORD safety_ = 0;
  CComPtr<IUnknown> site_;
  win::ConnectionPointImpl events_;
  win::DispatchTable table_;
};

}  // namespace vocorabs
