// The Flash element: it keeps what it is given; this platform has no Flash control to host.
#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// Setters mostly store their values for the matching getters; alpha is the one handed on to the
// base class.
class Flash : public TControlPart<IHBFlash> {
 public:
  using TControlPart::TControlPart;
  STDMETHODIMP SetHost(IActiveXHost* host) override {
    host_ = host;
    return S_OK;
  }
  // The result is a null pointer with S_FALSE. That code passes SUCCEEDED, so a caller has to test
  // the pointer itself before using it.
  STDMETHODIMP get_FlashDispatch(IDispatch** dispatch) override {
    if (!dispatch)
      return E_POINTER;
    *dispatch = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP put_Movie(LPCWSTR path) override {
    movie_ = path ? path : L"";
    return S_OK;
  }
  STDMETHODIMP get_Movie(BSTR* path) override { return CopyOut(movie_, path); }
  // Name and value are not kept; a null name is the one case that fails.
  STDMETHODIMP SetVariable(LPCWSTR name, LPCWSTR value) override { return name ? S_OK : E_POINTER; }
  STDMETHODIMP put_BgColor(LONG color) override {
    bg_ = color;
    return S_OK;
  }
  STDMETHODIMP get_BgColor(LONG* color) override {
    if (!color)
      return E_POINTER;
    *color = bg_;
    return S_OK;
  }
  STDMETHODIMP put_FlashAlpha(LONG alpha) override {
    // The range is checked before the cast to BYTE, which would turn 256 into 0 and make the
    // element invisible.
    if (alpha < 0 || alpha > 255)
      return E_INVALIDARG;
    return PutAlpha(BYTE(alpha));
  }
  STDMETHODIMP put_FlashTransparent(BOOL transparent) override {
    transparent_ = transparent != FALSE;
    return S_OK;
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    if (name == L"movie"sv) {
      movie_ = v;
      return true;
    }
    return TControlPart::ApplyAttribute(name, v);
  }
  // Gives up the host at destruction, not at the last release, so a host that refers back to this
  // element does not keep both alive.
  void OnDestroy() override { host_.Release(); }
  std::wstring DumpDetail() override { return movie_; }

 private:
  CComPtr<IActiveXHost> host_;
  std::wstring movie_;
  LONG bg_ = 0;
  bool transparent_ = false;
};

HRESULT CreateFlash(REFIID iid, void** o) {
  return CreateKind<Flash>(&kFlashKind, iid, o);
}

}  // namespace

const Kind kFlashKind{L"flash", IID_IHBFlash, kKindVisual | kKindControl, CreateFlash};

}  // namespace hb
