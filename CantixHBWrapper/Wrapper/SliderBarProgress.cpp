/*
 * Adds a floating time label to the slider bar. CCtrlWndProgressTips owns the small tip window and
 * its text element, and CSliderBar_Progress derives from the bar wrapper and owns one such tip.
 * When the seek position changes, the bar's event reaches OnSliderBar_SeekProgressChanged, which
 * turns the position into a time and shows the tip above the bar at the cursor. Nothing is shown
 * until Create has succeeded and m_duration is non-zero.
 */
#include <CantixHBWrapper/CreateHBObjectByXtml.h>
#include <CantixHBWrapper/SliderBarProgress.h>
#include <win/window.h>

#include <cstdio>

// The text element belongs to the tip window, so its reference is dropped before the window is
// destroyed.
CCtrlWndProgressTips::~CCtrlWndProgressTips() {
  m_static.Release();
  if (m_pWnd)
    m_pWnd->Destroy();
}

BOOL CCtrlWndProgressTips::Create() {
  melodex::CreateHBObjectByXtml(CStringW(L"platformxtml:SkinForMusicWnd.xml|MelodexCtrlWndProgressTips"),
                                &typeid(IHBFrame), reinterpret_cast<void**>(&m_pWnd.p), nullptr, nullptr);
  if (!m_pWnd) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__, L"m_pWnd");
    return 0;
  }
  // m_hWnd is the handle that the show and hide methods test, so creation counts as failed without
  // it.
  if (!SUCCEEDED(m_pWnd->get_hWndContainer(&m_hWnd)) || !m_hWnd) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__,
                         L"SUCCEEDED(m_pWnd->get_hWndContainer(&m_hWnd)) && m_hWnd");
    return 0;
  }
  m_static.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"Static_Progress"));
  return 1;
}

void CCtrlWndProgressTips::Show(IHBFrame* parent, RECT* rect, const wchar_t* text) {
  if (!m_hWnd)
    return;
  // The parent's value is not used, only whether there is one: if so, the tip is owned by the
  // desktop and made topmost. SWP_NOACTIVATE keeps the focus where it is.
  if (parent) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(::GetDesktopWindow()));
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (rect)
    ::SetWindowPos(m_hWnd, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                   SWP_NOACTIVATE);
  ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
  // A null text keeps the old one. UpdateWindow paints at once, so the label keeps up with a drag.
  if (text) {
    m_static.SetText(text);
    ::UpdateWindow(m_hWnd);
  }
}

void CCtrlWndProgressTips::Hide() {
  if (m_hWnd)
    ::ShowWindow(m_hWnd, SW_HIDE);
}

void CCtrlWndProgressTips::SetTipsTopMost(BOOL topMost) {
  if (m_hWnd)
    ::SetWindowPos(m_hWnd, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

SIZE CCtrlWndProgressTips::GetWindowSize() {
  SIZE s{0, 0};
  if (m_pWnd)
    m_pWnd->get_Size(&s);
  return s;
}

std::wstring CCtrlWndProgressTips::GetText() {
  CComBSTR text;
  if (auto* s = static_cast<IHBStatic*>(m_static))
    s->get_Text(&text);
  return text.m_str ? text.m_str : L"";
}

CSliderBar_Progress::CSliderBar_Progress() : m_listeners(this) {}

// Runs before the base destructor, so the listeners are removed while the base class still holds
// the bar.
CSliderBar_Progress::~CSliderBar_Progress() {
  m_listeners.RemoveAllListeners();
}

BOOL CSliderBar_Progress::Create(IHBFrame* parent, const wchar_t* background, const wchar_t* progress,
                                 const wchar_t* bufferProgress, const wchar_t* thumbNormal,
                                 const wchar_t* thumbOver, const wchar_t* thumbDown, const wchar_t* thumbDisabled,
                                 const wchar_t* chorusArea, const wchar_t*) {
  // The flag is set at the very end, so a call that failed at the tip window can be repeated; the
  // base class then reuses its existing bar.
  if (m_progressCreated)
    return 1;
  if (!CPWHBSliderBar::Create(parent, background, progress, bufferProgress, thumbNormal, thumbOver, thumbDown,
                              thumbDisabled, chorusArea)) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__,
                         L"CPWHBSliderBar::Create(pParent, lpszBackGround, lpszProgress, lpszBufferProgress, "
                         L"lpszThumbNormal, lpszThumbOver, lpszThumbDown, lpszThumbDisabled, lpszChorusArea)");
    return 0;
  }
  PutName(L"ProgressSliderBar");
  if (!m_tips.Create()) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__, L"m_wndProgressTips.Create()");
    return 0;
  }
  m_listeners.AddListener(static_cast<INVSliderBar*>(*this), SLIDERBAR_EVT_SEEKPROGRESSCHANGED,
                          &CSliderBar_Progress::OnSliderBar_SeekProgressChanged);
  m_progressCreated = TRUE;
  return 1;
}

void CSliderBar_Progress::put_enable(BOOL enable) {
  INVSliderBar* bar = *this;
  if (!bar) {
    hbwrapper::LogAssert(L"SliderBar_Combo", __LINE__, L"m_pSliderBar");
    return;
  }
  bar->put_Enable(enable);
  // Disabling also hides the tip, which could otherwise stay on screen with no further seek event
  // to remove it.
  if (!enable) {
    bar->put_Cursor(L"arrow");
    m_tips.Hide();
  }
}

HRESULT CSliderBar_Progress::OnSliderBar_SeekProgressChanged(INVData* data) {
  INVSliderBar* bar = *this;
  if (m_duration == 0 || !bar)
    return S_OK;
  // An event without data ends the display and hides the tip.
  if (!data) {
    m_tips.Hide();
    return S_OK;
  }
  INT seek = 0, total = 0;
  data->GetInt(L"SliderBar_SeekProgress", &seek);
  data->GetInt(L"SliderBar_TotalProgress", &total);
  // Total is the divisor below, so zero has to leave here.
  if (total == 0)
    return S_OK;
  POINT origin{0, 0};
  Util::HB::FramePoint2WindowPoint(bar, &origin);
  HWND host = nullptr;
  bar->get_hWndContainer(&host);
  ::ClientToScreen(host, &origin);
  POINT cursor{0, 0};
  ::GetCursorPos(&cursor);
  SIZE tip = m_tips.GetWindowSize();
  SIZE size{0, 0};
  bar->get_Size(&size);
  // Keeps the tip's centre within the bar: with the bar from 100 to 500, a cursor at 80 gives 100
  // and one at 620 gives 500.
  LONG x = cursor.x < origin.x ? origin.x : (cursor.x > origin.x + size.cx ? origin.x + size.cx : cursor.x);
  // Centred on x with its lower edge on the bar's top: x 300, top 400 and a 60 by 20 tip give left
  // 270, top 380, right 330, bottom 400.
  RECT rect{x - tip.cx / 2, origin.y - tip.cy, x - tip.cx / 2 + tip.cx, origin.y};
  // Multiplies in 64 bits before dividing, which avoids overflow and keeps precision. A duration
  // of 7450 at seek 50 of 100 gives 3725 seconds, shown as 01:02:05.
  long long s = static_cast<long long>(m_duration) * seek / total;
  wchar_t text[32];
  swprintf(text, 32, L"%.2d:%.2d:%.2d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
           static_cast<int>(s % 60));
  CComPtr<IHBElement> parent;
  bar->get_Parent(&parent.p);
  CComQIPtr<IHBFrame> parentFrame(static_cast<IUnknown*>(parent.p));
  m_tips.Show(parentFrame, &rect, text);
  return S_OK;
}
