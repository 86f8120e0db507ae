// The image static: a picture from a path, a file, bytes or a texture object.
#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// The picture comes from path_, from bytes in picture_ or from a caller's texture_. Each setter
// clears the sources it replaces, so picture_ and texture_ are not both set, and the order in
// which painting and measuring test them does not matter.
class ImageStatic : public TControlPart<IHBImageStatic> {
 public:
  using TControlPart::TControlPart;

  STDMETHODIMP put_TexturePath(LPCWSTR name) override {
    path_ = name ? name : L"";
    texture_.Release();
    // The path is kept when loading fails, so Reload can try it again later.
    return Load() ? S_OK : S_FALSE;
  }
  STDMETHODIMP get_TexturePath(BSTR* name) override { return CopyOut(path_, name); }
  STDMETHODIMP put_ImageFile(LPCWSTR path) override {
    std::wstring p = path ? path : L"";
    // A disk path without a storage prefix is read from the disk.
    size_t colon = p.find(L':');
    // A colon at index 2 or later counts as a storage prefix: "Pack:a.png" stays as it is. In
    // "C:\a.png" the colon is at 1, a drive letter, so the path gets "OSRoot:" in front, as does
    // one without a colon.
    path_ = p.empty() || (colon != std::wstring::npos && colon >= 2) ? p : L"OSRoot:" + p;
    texture_.Release();
    return Load() ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetImageBytes(const BYTE* bytes, DWORD size) override {
    if (!bytes && size)
      return E_POINTER;
    picture_ = LoadPictureBytes(bytes, size);
    texture_.Release();
    path_.clear();
    Changed();
    return picture_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP put_Image(IHBTexture* texture) override {
    texture_ = texture;
    picture_.reset();
    path_.clear();
    Changed();
    return S_OK;
  }
  // Bytes and textures leave path_ empty and have nothing to be read from again, so the answer
  // only tells whether there is something to show.
  STDMETHODIMP Reload() override {
    if (path_.empty())
      return texture_ || picture_ ? S_OK : S_FALSE;
    return Load() ? S_OK : S_FALSE;
  }
  STDMETHODIMP put_Smooth(EHBSmoothMode mode) override {
    smooth_ = mode;
    return S_OK;
  }
  STDMETHODIMP get_Smooth(EHBSmoothMode* mode) override {
    if (!mode)
      return E_POINTER;
    *mode = smooth_;
    return S_OK;
  }
  STDMETHODIMP put_Cache(BOOL cache) override {
    cache_ = cache != FALSE;
    return S_OK;
  }
  STDMETHODIMP put_DrawMode(LONG mode) override {
    if (mode < HBDM_STRETCH || mode > HBDM_NINEGRID)
      return E_INVALIDARG;
    mode_ = mode;
    InvalidateUnits(nullptr);
    return S_OK;
  }

  bool HasContent() override { return picture_ || texture_; }
  void PaintContent(PaintContext& pc) override {
    // A disabled image is drawn at about half opacity.
    BYTE alpha = EnabledInTree() ? 255 : 128;
    if (texture_) {
      texture_->Draw(pc.Canvas(), &pc.bounds, alpha);
      return;
    }
    if (picture_)
      DrawTextureEx(pc.Canvas(), &pc.bounds, picture_->texture, nullptr, KitDrawMode(mode_), alpha);
  }
  SIZE Measure(LONG cx, LONG cy) override {
    if (sizeSet_ && !autoWidth_ && !autoHeight_)
      return size_;
    if (picture_)
      return picture_->size;
    if (texture_) {
      SIZE s{0, 0};
      // A texture that does not support size calculation counts as 0 x 0.
      CComQIPtr<IHBCalcSizeSupporter> calc(texture_.p);
      if (calc)
        calc->CalcSize(-1, -1, &s);
      return s;
    }
    return sizeSet_ ? size_ : SIZE{0, 0};
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    if (name == L"src"sv || name == L"image"sv) {
      // The result is not looked at: a picture that fails to load still counts as a handled
      // attribute.
      put_TexturePath(v.c_str());
      return true;
    }
    if (name == L"smooth"sv) {
      LONG n = 0;
      bool flag = false;
      // Numbers are tried before flags, so "1" picks mode 1 and does not mean true. A value that
      // is neither leaves the mode unchanged.
      if (ParseInt(v, &n) && n >= 0 && n <= 4)
        smooth_ = EHBSmoothMode(n);
      else if (ParseBool(v, &flag))
        smooth_ = flag ? HBSM_BEST : HBSM_NONE;
      return true;
    }
    if (name == L"mode"sv) {
      LONG m = DrawModeFromText(v);
      if (m >= 0)
        mode_ = m;
      return true;
    }
    return TControlPart::ApplyAttribute(name, v);
  }
  std::wstring DumpDetail() override { return path_; }

 private:
  bool Load() {
    picture_ = path_.empty() ? nullptr : LoadPicture(PicturePath(path_));
    Changed();
    return picture_ != nullptr;
  }
  void Changed() {
    // With a fixed size, a new picture cannot move anything, so a repaint is enough.
    if (autoWidth_ || autoHeight_ || !sizeSet_)
      NeedLayout();
    InvalidateUnits(nullptr);
  }

  std::wstring path_;
  std::shared_ptr<Picture> picture_;
  CComPtr<IHBTexture> texture_;
  EHBSmoothMode smooth_ = HBSM_BEST;
  bool cache_ = true;
  LONG mode_ = HBDM_STRETCH;
};

HRESULT CreateImage(REFIID iid, void** o) {
  return CreateKind<ImageStatic>(&kImageKind, iid, o);
}

}  // namespace

const Kind kImageKind{L"image", IID_IHBImageStatic, kKindVisual | kKindControl, CreateImage};

}  // namespace hb
