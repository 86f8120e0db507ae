#pragma once
// CPWHBLinkText drives a rich static element: one line of runs built by this wrapper, styled text runs (text,
// a style name of the skin, a value) and nodes of type "link", "text" or "image" described by data objects.
// Clicks on links reach the owner as the element's events (HBEVT_LINKCLICK, HBEVT_LINKNODE_CLICK), not through
// this wrapper. Unbound, every operation does nothing. UI thread only.
#include <CantixHBWrapper/PWHBElementRef.h>
#include <HB/HB.h>

class CPWHBLinkText {
 public:
  CPWHBLinkText() = default;
  CPWHBLinkText(const CPWHBLinkText&) = default;
  CPWHBLinkText& operator=(const CPWHBLinkText&) = default;
  virtual ~CPWHBLinkText() = default;

  // A new rich static under the parent showing `text` in the style "RSLinkTextNode_NoFont".
  BOOL CreateLinkText(IHBElement* pParent, wchar_t* text);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pRichStaticEx.Release(); }
  BOOL IsLinkText() const { return m_pRichStaticEx.get() != nullptr; }
  operator IHBRichStaticEx*() const { return m_pRichStaticEx.get(); }  // NOLINT

  // Replaces the content by one styled run (text, style, value = text).
  void SetText(const wchar_t* text, wchar_t* style);
  // Plain text with the arrow cursor.
  void SetStaticText(const wchar_t* text);
  // Replaces the content by one link node.
  void SetToolTipLinkText(const wchar_t* label, const wchar_t* toolTip, wchar_t* config);
  // Appends a link node with an empty tool tip.
  void AddLinkText(const wchar_t* label, wchar_t* config);
  // Appends a run in the style "RSOnLineTextNode" with `link` as its value; the colour is the style's, not
  // `color`.
  void AddLinkText(const wchar_t* label, const wchar_t* link, const wchar_t* toolTip, tagARGB color);
  void AddToolTipLinkText(const wchar_t* text, const wchar_t* toolTip, const wchar_t* value, wchar_t* style);
  // Appends a text node in `color` (0: the control's), bold when `emphasis`.
  void AddStaticText(const wchar_t* text, tagARGB color, int emphasis);
  void AddImage(const wchar_t* image);
  // A link run when `link` is not empty, else an emphasised text node; colorHex is hexadecimal ("FF0000").
  void AddAutoText(const wchar_t* text, const wchar_t* link, const wchar_t* toolTip, const wchar_t* colorHex);
  void ClearNodes();
  int GetCurrentRows();
  void AutoSizeButLowMax(const SIZE& max);
  void GetSize(SIZE& size);
  void SetLocation(POINT location);
  void SetMargin(RECT margin);
  void SetLineSpace(int space);
  void SetCursor(const wchar_t* cursor);
  void SetToolTip(const wchar_t* tip);
  void SetHidden(int hidden);
  void SetVisible(int visible) { SetHidden(!visible); }
  void ShowWindow(int command);
  void Enable(int enable);
  int IsEnable();

 private:
  void Repaint();
  void Empty();
  CComPtr<INVData> NewData();
  void FillLink(INVData* data, const wchar_t* label, const wchar_t* toolTip, const wchar_t* config);

  hbwrapper::ElementRef<IHBRichStaticEx> m_pRichStaticEx;
};
