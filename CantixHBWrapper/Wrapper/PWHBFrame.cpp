/*
 * Wraps one frame element: a frame is created, built from markup or found by name, and later calls
 * are forwarded to it. Without a frame, setters do nothing and getters return a default or leave
 * the output untouched. Backgrounds are brush objects built on the spot and handed to the frame.
 * Event listeners hang on a helper tied to the wrapper, and they are removed before the frame is
 * released.
 */
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/PWHBControls.h>

namespace {
constexpr GUID kImageBrush = win::GuidFromLiteral("{40C0A0B4-33E3-4091-AE36-918F9C09E350}");
constexpr GUID kSolidBrush = win::GuidFromLiteral("{02E0D433-A732-417B-9109-4054079CDD74}");
}  // namespace

CPWHBFrame::CPWHBFrame() : m_eventHelper(this) {}
// Copies share the frame element but not the listeners: the helper points back at its own wrapper,
// so each copy builds a new one.
CPWHBFrame::CPWHBFrame(const CPWHBFrame& other) : m_pFrame(other.m_pFrame), m_eventHelper(this) {}
CPWHBFrame& CPWHBFrame::operator=(const CPWHBFrame& other) {
  m_pFrame = other.m_pFrame;
  return *this;
}
CPWHBFrame::~CPWHBFrame() {
  m_eventHelper.RemoveAllListeners();
}

void CPWHBFrame::ReleaseFrame() {
  m_eventHelper.RemoveAllListeners();
  m_pFrame.Release();
}

BOOL CPWHBFrame::ShowWindow(int command) {
  return m_pFrame && SUCCEEDED(m_pFrame->ShowWindow(command));
}

void CPWHBFrame::SetPos(int x, int y) {
  if (m_pFrame)
    m_pFrame->put_Location(x, y);
}

BOOL CPWHBFrame::CreateFrame(IHBElement* pParent, RECT rc) {
  if (!hbwrapper::CreateElement(m_pFrame, IID_IHBFrame, pParent, nullptr, L"m_pFrame", L"PWHBFrame", __LINE__))
    return FALSE;
  MoveWindow(rc);
  return TRUE;
}

// On failure the frame held before stays in place, because m_pFrame is replaced only once the new
// one exists.
BOOL CPWHBFrame::CreateFrameByXml(IHBElement* pParent, wchar_t* xtml) {
  if (!pParent) {
    hbwrapper::Assert(L"pParent", L"PWHBFrame", __LINE__);
    return FALSE;
  }
  IHBFrame* made = nullptr;
  melodex::CreateHBObjectByXtml(CStringW(xtml), &typeid(IHBFrame), reinterpret_cast<void**>(&made), pParent,
                                nullptr);
  if (!made) {
    hbwrapper::Assert(L"m_pFrame", L"PWHBFrame", __LINE__);
    return FALSE;
  }
  // Takes over the reference that came with made, so it is not released here.
  m_pFrame.Attach(made);
  return TRUE;
}

BOOL CPWHBFrame::AttachToElementByName(IHBElement* pParent, wchar_t* name) {
  return hbwrapper::AttachElement(m_pFrame, pParent, name, L"m_pFrame", L"PWHBFrame", __LINE__);
}

void CPWHBFrame::MoveWindow(RECT rc) {
  if (!m_pFrame)
    return;
  m_pFrame->put_Location(rc.left, rc.top);
  // RECT holds edges and the frame wants a size: {10, 20, 110, 70} becomes location (10, 20) and
  // size 100 x 50.
  m_pFrame->put_Size(SIZE{rc.right - rc.left, rc.bottom - rc.top});
}

void CPWHBFrame::SetHidden(int hidden) {
  if (!m_pFrame)
    return;
  BOOL now = FALSE;
  m_pFrame->get_Hidden(&now);
  // Negating both sides compares truth values, so hidden = 5 matches a current TRUE of 1 and no
  // needless change is sent.
  if (!now != !hidden)
    m_pFrame->put_Hidden(hidden);
}

void CPWHBFrame::SetBackground(CString textureName) {
  if (!m_pFrame)
    return;
  CComPtr<IHBTexture> brush;
  if (!Util::HB::CreateObject(kImageBrush, IID_IHBTexture, reinterpret_cast<void**>(&brush)) || !brush)
    return;
  // The image name has to be set before Load.
  brush->put_Image(hbwrapper::SysText(textureName.GetString()));
  brush->Load();
  m_pFrame->put_Background(brush);
}

void CPWHBFrame::SetBackground(unsigned long colorref) {
  if (!m_pFrame)
    return;
  CComPtr<IHBSolidBrush> brush;
  if (!Util::HB::CreateObject(kSolidBrush, IID_IHBSolidBrush, reinterpret_cast<void**>(&brush)) || !brush) {
    hbwrapper::LogAssert(L"PWHBFrame.cpp", __LINE__, L"pBrush");
    return;
  }
  // A COLORREF keeps red in its low byte, while the brush takes ARGB, so the value is converted
  // first.
  brush->put_Color(HBARGB_FROM_COLORREF(static_cast<COLORREF>(colorref)));
  brush->put_Radius(0);
  m_pFrame->put_Background(brush);
}

void CPWHBFrame::StartAnimation(IHBAnimation* animation) {
  if (!m_pFrame) {
    hbwrapper::LogAssert(L"PWHBFrame.cpp", __LINE__, L"m_pFrame");
    return;
  }
  m_pFrame->StartAnimation(animation);
}

void CPWHBFrame::GetScreenRect(RECT* rect) {
  if (!m_pFrame) {
    hbwrapper::LogAssert(L"PWHBFrame.cpp", __LINE__, L"m_pFrame");
    return;
  }
  m_pFrame->get_ScreenRect(rect);
}

// The 1 returned without a frame counts as success for SUCCEEDED, so callers have to compare with
// 0.
HRESULT CPWHBFrame::GetMargin(RECT* margin) {
  if (!m_pFrame) {
    hbwrapper::LogAssert(L"PWHBFrame.cpp", __LINE__, L"m_pFrame");
    return 1;
  }
  return m_pFrame->get_Margin(margin);
}
HRESULT CPWHBFrame::SetMargin(RECT margin) {
  return m_pFrame ? m_pFrame->put_Margin(margin) : 1;
}
// Returns 0 whenever a frame exists, whatever the engine answered; 1 means there is no frame.
int CPWHBFrame::SetFrameRect(RECT rect) {
  if (!m_pFrame)
    return 1;
  m_pFrame->put_FrameRect(rect);
  return 0;
}
int CPWHBFrame::GetFrameRect(RECT* rect) {
  if (!m_pFrame)
    return 1;
  m_pFrame->get_FrameRect(rect);
  return 0;
}
void CPWHBFrame::GetWindowRect(RECT* rect) {
  if (m_pFrame)
    m_pFrame->get_WindowRect(rect);
}
// (0, 0) is also the answer when there is no frame.
POINT CPWHBFrame::GetLocation() {
  POINT p{0, 0};
  if (m_pFrame)
    m_pFrame->get_Location(&p);
  return p;
}
void CPWHBFrame::SetSize(SIZE size) {
  if (m_pFrame)
    m_pFrame->put_Size(size);
}
void CPWHBFrame::GetSize(SIZE* size) {
  if (m_pFrame)
    m_pFrame->get_Size(size);
}
void CPWHBFrame::SetSizeAsParent(int asParent) {
  if (m_pFrame)
    m_pFrame->put_SizeAsParent(asParent);
}
HWND CPWHBFrame::GetContainerHwnd() {
  HWND h = nullptr;
  if (m_pFrame)
    m_pFrame->get_hWndContainer(&h);
  return h;
}
int CPWHBFrame::GetVisible() {
  BOOL v = FALSE;
  if (m_pFrame)
    m_pFrame->get_Visible(&v);
  return v;
}
int CPWHBFrame::GetHidden() {
  BOOL h = FALSE;
  if (m_pFrame)
    m_pFrame->get_Hidden(&h);
  return h;
}
void CPWHBFrame::AddFrame(IHBFrame* child) {
  if (m_pFrame)
    m_pFrame->AddFrame(child, 0);
}
void CPWHBFrame::DelFrame(IHBFrame* child) {
  if (m_pFrame)
    m_pFrame->RemoveFrame(child);
}
