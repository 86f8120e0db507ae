/*
 * Starts and stops GDI+, loads bitmaps from a file or a resource, converts colours and measures
 * text. Both loaders clear the output first, decode from memory and hand over a bitmap that the
 * caller must delete. GDI+ has to be running while such bitmaps are in use.
 */
#include <CantixCommon/CUseGDIPlus.h>

#include <CantixCommon/ResourceModule.h>
#include <win/file.h>
#include <win/sync.h>

#include <vector>

#include "util/GuardLog.h"

bool CUseGDIPlus::InitGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  return Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
}

void CUseGDIPlus::UninitGdiplus() {
  if (m_gdiplusToken != 0) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusToken = 0;
  }
}

BOOL CUseGDIPlus::LoadFromFile(const wchar_t* path, Gdiplus::Bitmap** out) {
  if (out == nullptr)
    return 0;
  *out = nullptr;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  LARGE_INTEGER size{};
  std::vector<BYTE> bytes;
  bool read = false;
  // Accepts 1 byte up to just under 1 GiB, which also keeps the size within the DWORD that
  // ReadFile takes.
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 30)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
  }
  // The content is already in memory, so the file is not held open while the bitmap lives.
  CloseHandle(file);
  if (!read)
    return 0;
  auto* bitmap = new Gdiplus::Bitmap(bytes.data(), bytes.size());
  // A failed decode shows in the status and not as a null pointer, so the object must be deleted
  // here.
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return 0;
  }
  *out = bitmap;
  return 1;
}

BOOL CUseGDIPlus::LoadFromResource(HMODULE module, UINT id, LPCWSTR type, Gdiplus::Bitmap** out) {
  if (out == nullptr)
    return 0;
  *out = nullptr;
  // Only the module known to ResourceModule is accepted, and the type must be a string such as
  // L"PNG"; integer resource types are refused.
  if (module == nullptr || module != melodex::GetResourceHandle() || type == nullptr || IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  int size = 0;
  const void* bytes = melodex::DllGetResData(static_cast<int>(id), &size, type);
  if (bytes == nullptr || size <= 0)
    return 0;
  auto* bitmap = new Gdiplus::Bitmap(bytes, static_cast<size_t>(size));
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return 0;
  }
  *out = bitmap;
  return 1;
}

COLORREF CUseGDIPlus::Color2COLORREF(const Gdiplus::Color& color) {
  return RGB(color.GetR(), color.GetG(), color.GetB());
}

Gdiplus::Color CUseGDIPlus::COLORREF2Color(COLORREF color) {
  // A COLORREF has no alpha, so the colour becomes opaque. A translucent colour converted there
  // and back loses its transparency.
  return Gdiplus::Color(255, GetRValue(color), GetGValue(color), GetBValue(color));
}

SIZE CUseGDIPlus::MeasureStringSize(const wchar_t* text, const Gdiplus::Font* font) {
  SIZE size{0, 0};
  if (text == nullptr || font == nullptr)
    return size;
  // Nothing is drawn on this small bitmap; measuring just needs a Graphics to work with.
  Gdiplus::Bitmap canvas(10, 10);
  Gdiplus::Graphics graphics(&canvas);
  Gdiplus::RectF box;
  Gdiplus::StringFormat format;
  // The length -1 means null-terminated text, and the zero-sized layout box sets no wrapping
  // width.
  if (graphics.MeasureString(text, -1, font, Gdiplus::RectF(0, 0, 0, 0), &format, &box) != Gdiplus::Ok)
    return size;
  // The cast drops the fraction: a width of 41.7 gives 41.
  size.cx = static_cast<LONG>(box.Width);
  size.cy = static_cast<LONG>(box.Height);
  return size;
}
