#include "CustomHead/HeadImageEditor/DecorationItem.h"

// The empty entry stands for no decoration.
DecorationItem::DecorationItem()
    : nId(0),
      dwReserved1(0),
      nAngle(0),
      nX(0),
      nY(0),
      nWidth(0),
      nHeight(0),
      dwOpacity(255),
      pSmall(nullptr),
      pLarge(nullptr),
      dwReserved2(1) {}
