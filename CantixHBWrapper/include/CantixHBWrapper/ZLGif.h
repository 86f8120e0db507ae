#pragma once
// The animated image: a custom control that plays a horizontal strip of equally wide frames from one picture by
// moving a child image element left by one frame width per step on an engine timer (at least 100 ms a frame),
// looping while visible. Configured by layout attributes "image", "frameCount", "delayTime", "frameWidth".
#include <CantixHBWrapper/HBCustomControl.h>
#include <CantixHBWrapper/HBSinks.h>
#include <win/oleauto.h>

inline constexpr GUID CLSID_CZLGif = win::GuidFromLiteral("{DB3419BC-ABAB-5E8C-858F-665EA37379BC}");

struct IZLGif : public IHBControl {
  STDMETHOD(get_image)(BSTR* name) = 0;
  STDMETHOD(put_image)(const wchar_t* name) = 0;
  STDMETHOD(get_frameCount)(long* count) = 0;
  STDMETHOD(put_frameCount)(long count) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IZLGif, "{AB572B2C-0775-4832-AB64-936EF0D2B3BA}")

class CZLGif : public THBCustomControl<IZLGif, IHBControl> {
  using Control = THBCustomControl<IZLGif, IHBControl>;

 public:
  CZLGif();
  ~CZLGif() override;

  STDMETHODIMP Create(IHBElement* parent, INVData* initData) override;
  STDMETHODIMP LoadAttributes(INVData* attributes) override;

  STDMETHODIMP get_image(BSTR* name) override;
  STDMETHODIMP put_image(const wchar_t* name) override;
  STDMETHODIMP get_frameCount(long* count) override;
  STDMETHODIMP put_frameCount(long count) override;

 private:
  HRESULT OnTick(UINT id);
  UINT Delay(long frame) const;

  BOOL playing_ = FALSE;
  CComBSTR image_;
  long frameWidth_ = 0, frameCount_ = 0, current_ = 0, delay_ = 0;
  DWORD lastAdvance_ = 0;
  CComPtr<IHBImageStatic> child_;
  CHBTimerSinkPtr<CZLGif> timer_;
};
