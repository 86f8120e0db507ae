/*
 * Tests whether GDI+ can decode a picture file and deletes the file if not. GDI+ is started by the
 * first test and shut down with the object.
 */
#include <CantixCommon/CZLImageHlp.h>

#include <win/file.h>

CZLImageHlp::~CZLImageHlp() {
  UninitGdiplus();
}

bool CZLImageHlp::InitGdiplus() {
  // A second startup would overwrite the token needed to shut down the first.
  if (m_gdiplusToken != 0)
    return true;
  Gdiplus::GdiplusStartupInput input;
  return Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
}

void CZLImageHlp::UninitGdiplus() {
  if (m_gdiplusToken != 0) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusToken = 0;
  }
}

bool CZLImageHlp::IsValidFileElseDel(const wchar_t* path) {
  InitGdiplus();
  Gdiplus::Bitmap picture(path);
  if (picture.GetLastStatus() != Gdiplus::Ok) {
    DeleteFileW(path);
    return false;
  }
  return true;
}
