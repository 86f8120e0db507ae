/*
 * Builds rich text in one control out of links, plain runs and images. Content goes in either as
 * styled text or as a node described by a property bag, which NewData creates and FillLink fills
 * for links. Set methods replace what is shown, Add methods append to it, and both end with a
 * repaint. Public methods check that the control exists before they use the unchecked helpers
 * Repaint and Empty.
 */
#include <CantixHBWrapper/PWHBLinkText.h>

#include <cwchar>

using hbwrapper::SysText;

namespace {
constexpr GUID kFont = win::GuidFromLiteral("{208308FE-CD22-4420-BF71-80396E326181}");
const wchar_t* OrEmpty(const wchar_t* s) {
  return s ? s : L"";
}
}  // namespace

BOOL CPWHBLinkText::CreateLinkText(IHBElement* pParent, wchar_t* text) {
  if (!hbwrapper::CreateElement(m_pRichStaticEx, IID_IHBRichStaticEx, pParent, L"richstaticex", L"m_pRichStaticEx",
                                L"PWHBRichStatic", __LINE__))
    return FALSE;
  // The cast only satisfies the parameter type: SetText copies the style and does not write to it.
  SetText(text, const_cast<wchar_t*>(L"RSLinkTextNode_NoFont"));
  return TRUE;
}

BOOL CPWHBLinkText::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pRichStaticEx, pParent, name, L"m_pRichStaticEx", L"PWHBRichStatic", __LINE__);
}

// Expects the control to exist; callers check first.
void CPWHBLinkText::Repaint() {
  m_pRichStaticEx->Invalidate(nullptr);
}

void CPWHBLinkText::Empty() {
  // The plain text emptied takes every run with it.
  m_pRichStaticEx->put_Text(L"");
  m_pRichStaticEx->put_Hidden(0);
}

// Returns null when the object cannot be made, so each caller tests the result.
CComPtr<INVData> CPWHBLinkText::NewData() {
  CComPtr<INVData> data;
  if (!Util::HB::CreateObject(CLSID_HBData, IID_INVData, reinterpret_cast<void**>(&data)))
    data = nullptr;
  return data;
}

// Null strings become "" in the bag. The label is stored twice, as "label" and as "content". data
// must not be null.
void CPWHBLinkText::FillLink(INVData* data, const wchar_t* label, const wchar_t* toolTip, const wchar_t* config) {
  data->PutString(L"bsType", L"link");
  data->PutString(L"cursor", L"hand");
  data->PutString(L"label", SysText(OrEmpty(label)));
  data->PutString(L"toolTip", SysText(OrEmpty(toolTip)));
  data->PutString(L"content", SysText(OrEmpty(label)));
  data->PutString(L"config", SysText(OrEmpty(config)));
  data->PutBool(L"link", TRUE);
}

void CPWHBLinkText::SetText(const wchar_t* text, wchar_t* style) {
  if (!m_pRichStaticEx)
    return;
  Empty();
  // The text is passed again as the third argument, the place where AddLinkText passes its link.
  m_pRichStaticEx->AppendStyledText(SysText(text), SysText(style), SysText(text));
  Repaint();
}

void CPWHBLinkText::SetStaticText(const wchar_t* text) {
  if (!m_pRichStaticEx)
    return;
  m_pRichStaticEx->put_Text(SysText(text));
  m_pRichStaticEx->put_Cursor(L"arrow");
  m_pRichStaticEx->put_Hidden(0);
  Repaint();
}

void CPWHBLinkText::SetToolTipLinkText(const wchar_t* label, const wchar_t* toolTip, wchar_t* config) {
  if (!m_pRichStaticEx)
    return;
  // The old content goes before the new data object is made, so if that fails the control stays
  // empty.
  Empty();
  CComPtr<INVData> data = NewData();
  if (!data) {
    hbwrapper::LogAssert(L"PWHBLinkText.cpp", __LINE__, L"pData");
    return;
  }
  FillLink(data, label, toolTip, config);
  m_pRichStaticEx->AddNode(L"link", data);
  Repaint();
}

// Appends a link without clearing earlier content, and makes the control visible again.
void CPWHBLinkText::AddLinkText(const wchar_t* label, wchar_t* config) {
  if (!m_pRichStaticEx)
    return;
  m_pRichStaticEx->put_Hidden(0);
  if (CComPtr<INVData> data = NewData()) {
    FillLink(data, label, L"", config);
    m_pRichStaticEx->AddNode(L"link", data);
  }
  Repaint();
}

// The colour is not used: the style name decides the look of the link.
void CPWHBLinkText::AddLinkText(const wchar_t* label, const wchar_t* link, const wchar_t* toolTip, tagARGB) {
  if (!m_pRichStaticEx)
    return;
  m_pRichStaticEx->AppendStyledText(SysText(label), L"RSOnLineTextNode", SysText(link));
  // The tooltip belongs to the whole control, not to this run, so the latest call replaces earlier
  // ones.
  m_pRichStaticEx->put_ToolTip(SysText(toolTip));
  Repaint();
}

void CPWHBLinkText::AddToolTipLinkText(const wchar_t* text, const wchar_t* toolTip, const wchar_t* value,
                                       wchar_t* style) {
  if (!m_pRichStaticEx)
    return;
  m_pRichStaticEx->AppendStyledText(SysText(text), SysText(style), SysText(value));
  m_pRichStaticEx->put_ToolTip(SysText(toolTip));
  Repaint();
}

void CPWHBLinkText::AddStaticText(const wchar_t* text, tagARGB color, int emphasis) {
  if (!m_pRichStaticEx)
    return;
  CComPtr<INVData> data = NewData();
  if (!data) {
    hbwrapper::LogAssert(L"PWHBLinkText.cpp", __LINE__, L"pData");
    return;
  }
  data->PutString(L"content", SysText(OrEmpty(text)));
  CComPtr<IHBFont> font;
  // Without a font object the node is still added, just with no "font" entry.
  if (Util::HB::CreateObject(kFont, IID_IHBFont, reinterpret_cast<void**>(&font)) && font) {
    if (emphasis)
      font->put_Style(2);
    data->PutInterface(L"font", IID_IHBFont, font);
  }
  data->PutString(L"cursor", L"arrow");
  // Zero stands for no colour given and is sent as -1; other values pass unchanged, so opaque
  // black has to be written as 0xFF000000.
  data->PutInt(L"color", color == 0 ? -1 : static_cast<INT>(color));
  m_pRichStaticEx->AddNode(L"text", data);
  Repaint();
}

void CPWHBLinkText::AddImage(const wchar_t* image) {
  if (!m_pRichStaticEx)
    return;
  if (CComPtr<INVData> data = NewData()) {
    data->PutString(L"content", SysText(OrEmpty(image)));
    m_pRichStaticEx->AddNode(L"image", data);
  } else {
    hbwrapper::LogAssert(L"PWHBLinkText.cpp", __LINE__, L"pData");
  }
  Repaint();
}

// Picks the kind of run by whether link has text. A link run ignores the colour, and a static run
// ignores the tooltip and is always emphasised.
void CPWHBLinkText::AddAutoText(const wchar_t* text, const wchar_t* link, const wchar_t* toolTip,
                                const wchar_t* colorHex) {
  // Parsing stops at the first character that is not hex: "FF336699" gives 0xFF336699, while null,
  // "" or a leading "#" gives 0, which AddStaticText treats as no colour.
  const tagARGB color = static_cast<tagARGB>(wcstoul(OrEmpty(colorHex), nullptr, 16));
  if (link && *link)
    AddLinkText(text, link, toolTip, color);
  else
    AddStaticText(text, color, 1);
}

void CPWHBLinkText::ClearNodes() {
  if (m_pRichStaticEx)
    m_pRichStaticEx->ClearNodes();
}
// Returns 0 when there is no control.
int CPWHBLinkText::GetCurrentRows() {
  LONG rows = 0;
  if (m_pRichStaticEx)
    m_pRichStaticEx->get_RowCount(&rows);
  return rows;
}
void CPWHBLinkText::AutoSizeButLowMax(const SIZE& max) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->AutoSizeButLowMax(max);
}
void CPWHBLinkText::GetSize(SIZE& size) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->get_Size(&size);
}
void CPWHBLinkText::SetLocation(POINT location) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_Location(location.x, location.y);
}
void CPWHBLinkText::SetMargin(RECT margin) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_Margin(margin);
}
void CPWHBLinkText::SetLineSpace(int space) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_LineSpace(space);
}
void CPWHBLinkText::SetCursor(const wchar_t* cursor) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_Cursor(SysText(cursor));
}
void CPWHBLinkText::SetToolTip(const wchar_t* tip) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_ToolTip(SysText(tip));
}
void CPWHBLinkText::SetHidden(int hidden) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_Hidden(hidden);
}
void CPWHBLinkText::ShowWindow(int command) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->ShowWindow(command);
}
void CPWHBLinkText::Enable(int enable) {
  if (m_pRichStaticEx)
    m_pRichStaticEx->put_Enable(enable);
}
int CPWHBLinkText::IsEnable() {
  BOOL on = FALSE;
  if (m_pRichStaticEx)
    m_pRichStaticEx->get_Enable(&on);
  return on;
}
