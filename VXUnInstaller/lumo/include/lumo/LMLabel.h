#pragma once
// The label: a text that can size itself to its content (one line, one line cut with "...", or wrapped
// lines), optionally drawn in two colours split at its first "/". UI thread only.
#include <string>

#include "lumo/LMControl.h"

namespace lumo {

struct CLMLabelData {
  UINT uFormat = 32;
  std::wstring strText;
  std::wstring strDisplay;
  DWORD dwOptions = 0;  // 1 size to content, 4 one line with a width limit, 8 wrapped lines
  ARGB dwNormalColor = 0xFF000000;
  ARGB dwHoverColor = 0xFFFFFFFF;
  int bHovered = 0;
  int bHoverColor = 0;
  RECT rc{0, 0, 0, 0};
  int nLimitChars = 0;
  int nLineSpacing = 2;
  int nLimitPixels = 0;
  int bLimited = 0;
  ARGB dwBackground = 0;
  int bTwoPart = 0;
  ARGB dwSecondColor = 0xFF434343;
};

class CLMLabel : public CLMControl {
 public:
  CLMLabel();
  ~CLMLabel() override;
  void OnAttached() override;
  void OnPaint(CLMPaintSignalArgs* pArgs) override;
  void OnMouseEnter(CLMMouseSignalArgs* pArgs) override;
  void OnMouseLeave(CLMMouseSignalArgs* pArgs) override;
  void Invalidate(const RECT* pRect, int bErase) override;

  bool SetText(const wchar_t* pszText);
  void SetFontWeight(LONG nWeight);
  CLMLabelData* Record() { return m_pRecord; }
  void SetRecord(CLMLabelData* pRecord);

  UINT m_uAlign = 0;  // 1 right, 2 horizontal centre, 16 vertical centre, 32 bottom

 private:
  void Measure();
  CLMLabelData* m_pRecord;
};

CLMControl* NewLabel();

}  // namespace lumo
