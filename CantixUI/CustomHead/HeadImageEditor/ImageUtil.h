/*
 * Declares the component interfaces of the picture utilities and a template that supplies what
 * their two classes have in common. ImageUtilObject joins the class's own interface with
 * INVComponent and implements reference counting, interface lookup and an empty dispatch half; the
 * concrete classes add just the picture methods. Callers get from one half to the other through
 * QueryInterface, and both halves share one count. The object deletes itself when that count falls
 * to zero, so it must be created with new.
 */
#pragma once
// The avatar editor's two utility objects for engine components and layouts: CImageUtil (the picture functions
// and the filter operation) and CxImageUtilEx (six of the picture functions). Both hold no state; they are
// created and released by their users (the client library's object map makes them). UI thread.
#include <PaintKit32/PaintKit.h>
#include <win/com.h>
#include <win/gdi.h>
#include <win/oleauto.h>

#include <atomic>

class CxImage;

// The platform's component interface: two operations that do nothing here.
struct INVComponent : public IDispatch {
  STDMETHOD(Initialize)() = 0;
  STDMETHOD(Uninitialize)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVComponent, "{5D206F0D-9BFE-4691-B1CE-1C7659BCAC0D}")

struct IImageUtil : public IUnknown {
  // The order of these declarations is the order of the vtable slots, so moving or inserting a
  // method breaks callers that were not rebuilt with it.
  STDMETHOD_(int, ConvertBpp)(CxImage* picture, int bits) = 0;
  STDMETHOD(FitSize)(SIZE* out, int width, int height, int maxWidth, int maxHeight) = 0;
  // The wanted size comes before the maximum here; the global function of the same name takes them
  // the other way round.
  STDMETHOD_(int, FitPicture)(const SIZE* wantedSize, const SIZE* maxSize, CxImage* picture) = 0;
  STDMETHOD_(HPKTEXTURE, PictureToTexture)(CxImage* picture) = 0;
  STDMETHOD_(int, CopyPictureToTexture)(HPKTEXTURE texture, CxImage* picture) = 0;
  STDMETHOD_(int, CopyTextureToPicture)(HPKTEXTURE texture, CxImage* picture) = 0;
  STDMETHOD(DrawThirdsGrid)(HDC dc, int left, int top, int right, int bottom, COLORREF colour) = 0;
  STDMETHOD(DrawCircle)(HDC dc, int x, int y, int radius, COLORREF colour) = 0;
  // Only the filter id is read: 1 for -1 (the unchanged picture), 0 for every other filter.
  STDMETHOD_(int, ApplyFilter)(void* reserved1, int filterId, void* reserved2) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IImageUtil, "{5D2F9E6F-622C-4350-B84A-252A2B3EAFCB}")

struct IxImageUtilEx : public IUnknown {
  // This method is not in IImageUtil. The other five repeat signatures from there but in different
  // slots, so a pointer to one interface cannot stand in for the other.
  STDMETHOD(TransparentToWhite)(CxImage* picture) = 0;
  STDMETHOD(DrawThirdsGrid)(HDC dc, int left, int top, int right, int bottom, COLORREF colour) = 0;
  STDMETHOD(DrawCircle)(HDC dc, int x, int y, int radius, COLORREF colour) = 0;
  STDMETHOD_(int, ConvertBpp)(CxImage* picture, int bits) = 0;
  STDMETHOD(FitSize)(SIZE* out, int width, int height, int maxWidth, int maxHeight) = 0;
  STDMETHOD_(HPKTEXTURE, PictureToTexture)(CxImage* picture) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IxImageUtilEx, "{ED9003B0-05D2-4541-87E0-7F16413ABD43}")

// {2E0D051F-ECAA-48fc-B5BB-FD6F930ED629}, "CImageUtil.CImageUtil".
extern const CLSID CLSID_CImageUtil;
// {40CC94C6-0C6D-49B7-BA79-2B21197054B8}, "CxImageUtilEx.CxImageUtilEx".
extern const CLSID CLSID_CxImageUtilEx;

// The component interface's dispatch half: no members, no type information.
template <class Own>
class ImageUtilObject : public Own, public INVComponent {
 public:
  // Clears the result before the lookup, so a caller asking for an unsupported interface gets null
  // with E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    *ppv = nullptr;
    // The object contains IUnknown twice, once through each base. IUnknown is answered from the
    // Own half whichever half was asked, because COM compares these pointers to tell whether two
    // interfaces belong to one object.
    if (riid == IID_IUnknown || riid == win::uuidof<Own>())
      *ppv = static_cast<Own*>(this);
    else if (riid == win::uuidof<INVComponent>() || riid == IID_IDispatch)
      *ppv = static_cast<INVComponent*>(this);
    else
      return E_NOINTERFACE;
    // The returned pointer carries a reference, which the caller has to release.
    AddRef();
    return S_OK;
  }
  // Overrides the method of both bases, so references taken through either half land in the same
  // counter.
  STDMETHODIMP_(ULONG) AddRef() override { return m_refs.fetch_add(1) + 1; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the member must not be read after the delete. With
    // two references the first Release returns 1 and the second deletes the object and returns 0.
    ULONG left = m_refs.fetch_sub(1) - 1;
    if (left == 0)
      delete this;
    return left;
  }
  // A count of 0 tells automation clients that there is no type information, in line with the
  // E_NOTIMPL of GetTypeInfo.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info)
      *info = nullptr;
    return E_NOTIMPL;
  }
  // No name can be resolved and Invoke rejects each DISPID, so the methods are reachable through
  // the vtable but not by late binding.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  STDMETHODIMP Initialize() override { return S_OK; }
  STDMETHODIMP Uninitialize() override { return S_OK; }

 protected:
  // Virtual, so that the delete in Release runs the derived class's destructor as well.
  virtual ~ImageUtilObject() = default;

 private:
  // Starts at 0, not 1: the creator must take the first reference by AddRef or QueryInterface
  // before anything calls Release.
  std::atomic<ULONG> m_refs{0};
};

class CImageUtil : public ImageUtilObject<IImageUtil> {
 public:
  STDMETHOD_(int, ConvertBpp)(CxImage* picture, int bits) override;
  STDMETHOD(FitSize)(SIZE* out, int width, int height, int maxWidth, int maxHeight) override;
  STDMETHOD_(int, FitPicture)(const SIZE* wantedSize, const SIZE* maxSize, CxImage* picture) override;
  STDMETHOD_(HPKTEXTURE, PictureToTexture)(CxImage* picture) override;
  STDMETHOD_(int, CopyPictureToTexture)(HPKTEXTURE texture, CxImage* picture) override;
  STDMETHOD_(int, CopyTextureToPicture)(HPKTEXTURE texture, CxImage* picture) override;
  STDMETHOD(DrawThirdsGrid)(HDC dc, int left, int top, int right, int bottom, COLORREF colour) override;
  STDMETHOD(DrawCircle)(HDC dc, int x, int y, int radius, COLORREF colour) override;
  STDMETHOD_(int, ApplyFilter)(void* reserved1, int filterId, void* reserved2) override;
};

class CxImageUtilEx : public ImageUtilObject<IxImageUtilEx> {
 public:
  STDMETHOD(TransparentToWhite)(CxImage* picture) override;
  STDMETHOD(DrawThirdsGrid)(HDC dc, int left, int top, int right, int bottom, COLORREF colour) override;
  STDMETHOD(DrawCircle)(HDC dc, int x, int y, int radius, COLORREF colour) override;
  STDMETHOD_(int, ConvertBpp)(CxImage* picture, int bits) override;
  STDMETHOD(FitSize)(SIZE* out, int width, int height, int maxWidth, int maxHeight) override;
  STDMETHOD_(HPKTEXTURE, PictureToTexture)(CxImage* picture) override;
};
