// Outside picture bytes through the icon decoder (any size asked) and through LoadImageFromStream, then the
// three image draws of what loaded.
#include <cstdint>
#include <cstring>

#include <lumo/LMDrawing.h>
#include <win/gdi.h>

namespace {

// Holds a borrowed pointer, so the input must outlive the stream.
class Bytes : public lumo::ILMStream {
 public:
  Bytes(const uint8_t* d, size_t n) : data(d), size(n) {}
  UINT Read(void* dst, UINT n) override {
    // Since pos never passes size, the subtraction cannot wrap; a read at the end copies nothing
    // and returns 0.
    size_t k = n < size - pos ? n : size - pos;
    memcpy(dst, data + pos, k);
    pos += k;
    return UINT(k);
  }
  UINT Write(const void*, UINT) override { return 0; }
  UINT GetSize() override { return UINT(size); }
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // GDI+ must be started before its first use, and the static does this once per process, not per
  // input.
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&t, &in, nullptr);
    return t;
  }();
  (void)token;
  // The size asked runs from 16 to 79: a first byte of 137 gives 16 + 9 = 25. Empty input has no
  // byte to read, so it takes 32.
  int want = size ? 16 + data[0] % 64 : 32;
  if (HICON icon = win::CreateIconFromFileBytes(data, size, want, want)) {
    ICONINFO info{};
    if (GetIconInfo(icon, &info)) {
      // GetIconInfo hands out bitmap copies that the caller must delete, or each run would leak
      // two handles.
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
    }
    if (Gdiplus::Bitmap* b = Gdiplus::Bitmap::FromHICON(icon))
      delete b;
    DestroyIcon(icon);
  }
  Bytes stream(data, size);
  auto image = lumo::LoadImageFromStream(&stream);
  if (!image->IsEmpty() && image->GetWidth() <= 4096 && image->GetHeight() <= 4096) {
    Gdiplus::Bitmap target(16, 16);
    Gdiplus::Graphics g(&target);
    lumo::DrawImage(image.get(), &g, 0, 0);
    lumo::DrawImageStretched(image.get(), &g, 1, 1, 14, 14);
    lumo::DrawImagePart(image.get(), Gdiplus::RectF(0, 0, 16, 16), &g, Gdiplus::RectF(0, 0, 1, 1));
  }
  return 0;
}
