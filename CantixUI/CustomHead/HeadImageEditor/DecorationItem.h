#pragma once
// One entry of a decoration catalogue: a frame drawn around the head picture or an animated head into which the
// head is placed. The catalogue that loads the pictures deletes them; the entry itself owns only its strings.
#include <win/types.h>

#include <string>

class CxImage;

struct DecorationItem {
  DecorationItem();

  int32_t nId;
  std::wstring strName;
  DWORD dwReserved1;
  std::wstring strStem;  // file name without suffix
  std::wstring strReserved1;
  int32_t nAngle;  // degrees the head is turned before it is placed
  // Where the head goes, in pixels of the small picture.
  int32_t nX;
  int32_t nY;
  int32_t nWidth;
  int32_t nHeight;
  DWORD dwOpacity;  // 0-255, 255 opaque
  CxImage* pSmall;
  CxImage* pLarge;
  std::wstring strReserved2;
  DWORD dwReserved2;
};
