#pragma once
// GDI+ holder that shuts GDI+ down when destroyed, and a picture check that removes files GDI+ cannot read.
#include <win/gdi.h>
#include <win/types.h>

class CZLImageHlp {
 public:
  CZLImageHlp() = default;
  ~CZLImageHlp();
  CZLImageHlp(const CZLImageHlp&) = delete;
  CZLImageHlp& operator=(const CZLImageHlp&) = delete;
  bool InitGdiplus();
  void UninitGdiplus();
  // False, and the file deleted, when GDI+ cannot open it as a picture.
  bool IsValidFileElseDel(const wchar_t* path);

  ULONG_PTR m_gdiplusToken = 0;
};
