/*
 * Wraps a custom slider bar object: Create makes it and passes it the textures, and the accessors
 * then forward to it. Two styles of null check are in use: the accessors that go through Held log
 * an assertion when there is no bar, the others skip the call silently. A mouse-leave event
 * travels from the bar through m_events to OnHBEvent_MouseLeave and on to the one stored callback.
 * Release undoes the listeners, the callback and both references, and the destructor relies on it.
 */
#include <CantixHBWrapper/HBCustomObject.h>
#include <CantixHBWrapper/PWHBSliderBar.h>

CPWHBSliderBar::CPWHBSliderBar() : m_events(this) {}

CPWHBSliderBar::~CPWHBSliderBar() {
  Release();
}

// The caller passes its own __LINE__, so the log entry points at the accessor that was used
// without a bar rather than at this helper.
bool CPWHBSliderBar::Held(int line) {
  if (m_pSliderBar)
    return true;
  hbwrapper::LogAssert(L"PWHBSliderBar", line, L"m_pSliderBar");
  return false;
}

BOOL CPWHBSliderBar::Create(IHBFrame* parent, const wchar_t* bg, const wchar_t* progress,
                            const wchar_t* bufferProgress, const wchar_t* thumbNormal, const wchar_t* thumbOver,
                            const wchar_t* thumbDown, const wchar_t* thumbDisabled, const wchar_t* chorusArea) {
  // A bar that already exists is kept, so calling Create again only builds a new texture set and
  // passes it to the same object.
  if (!m_pSliderBar) {
    CNVSliderBar* made = nullptr;
    if (!hbwrapper::CreateCustomObject(&made) || !made) {
      hbwrapper::LogAssert(L"PWHBSliderBar", __LINE__, L"m_pSliderBar");
      return FALSE;
    }
    m_pSliderBar.Attach(made);
    made->put_SizeAsParent(TRUE);
    // Attach takes over a reference without adding one, so it is added here; otherwise releasing
    // m_pParent would drop a reference that belongs to the caller.
    if (parent)
      parent->AddRef();
    m_pParent.Attach(parent);
    m_created = TRUE;
  }
  CComPtr<INVData> data;
  if (!Util::Data::CreateNVData(&data.p) || !data) {
    hbwrapper::LogAssert(L"PWHBSliderBar", __LINE__, L"pProgressParam");
    return FALSE;
  }
  // A null path leaves its key out of the data altogether, which differs from storing an empty
  // string.
  auto put = [&](const wchar_t* key, const wchar_t* value) {
    if (value)
      data->PutString(key, value);
  };
  put(L"SliderBar_BG_Texture", bg);
  put(L"SliderBar_Progress_Texture", progress);
  put(L"SliderBar_BufferProgress_Texture", bufferProgress);
  put(L"SliderBar_Thumb_Normal_Texture", thumbNormal);
  put(L"SliderBar_Thumb_Over_Texture", thumbOver);
  // The disabled texture is written only along with the down texture, and then its key is present
  // even for a null path, as an empty string.
  if (thumbDown) {
    put(L"SliderBar_Thumb_Down_Texture", thumbDown);
    data->PutString(L"SliderBar_Thumb_Disabled_Texture", thumbDisabled ? thumbDisabled : L"");
  }
  put(L"SliderBar_ChorusArea_Texture", chorusArea);
  m_pSliderBar->Create(parent, data);
  return TRUE;
}

void CPWHBSliderBar::PutName(const wchar_t* name) {
  if (Held(__LINE__))
    m_pSliderBar->put_Name(hbwrapper::SysText(name));
}
void CPWHBSliderBar::put_progress(long v) {
  if (Held(__LINE__))
    m_pSliderBar->put_progress(v);
}
void CPWHBSliderBar::get_progress(long* v) {
  if (Held(__LINE__))
    m_pSliderBar->get_progress(v);
}
void CPWHBSliderBar::put_bufferProgress(long v) {
  if (Held(__LINE__))
    m_pSliderBar->put_bufferProgress(v);
}
void CPWHBSliderBar::get_bufferProgress(long* v) {
  if (Held(__LINE__))
    m_pSliderBar->get_bufferProgress(v);
}
void CPWHBSliderBar::put_totalProgress(long v) {
  if (Held(__LINE__))
    m_pSliderBar->put_totalProgress(v);
}
void CPWHBSliderBar::get_totalProgress(long* v) {
  if (Held(__LINE__))
    m_pSliderBar->get_totalProgress(v);
}
void CPWHBSliderBar::put_enable(int v) {
  if (Held(__LINE__))
    m_pSliderBar->put_Enable(v);
}
void CPWHBSliderBar::get_enable(int* v) {
  if (Held(__LINE__))
    m_pSliderBar->get_Enable(v);
}
void CPWHBSliderBar::put_bufferBoundary(int v) {
  if (Held(__LINE__))
    m_pSliderBar->put_bufferBoundary(v);
}
void CPWHBSliderBar::get_bufferBoundary(int* v) {
  if (Held(__LINE__))
    m_pSliderBar->get_bufferBoundary(v);
}
void CPWHBSliderBar::get_seekProgress(long* v) {
  if (Held(__LINE__))
    m_pSliderBar->get_seekProgress(v);
}
int CPWHBSliderBar::IsEnable() {
  BOOL on = 0;
  if (m_pSliderBar)
    m_pSliderBar->get_Enable(&on);
  return on;
}
int CPWHBSliderBar::IsTracking() {
  BOOL on = 0;
  if (m_pSliderBar)
    m_pSliderBar->get_tracking(&on);
  return on;
}
void CPWHBSliderBar::get_thombRect(RECT* rect) {
  if (m_pSliderBar)
    m_pSliderBar->get_thumbRect(rect);
}
void CPWHBSliderBar::put_ChorusArea(long position, long extent) {
  if (m_pSliderBar)
    m_pSliderBar->put_ChorusArea(position, extent);
}
void CPWHBSliderBar::get_ChorusArea(long* position, long* extent) {
  if (m_pSliderBar)
    m_pSliderBar->get_ChorusArea(position, extent);
}

// The listener is bound to the bar held at this moment, so Create has to come first. The callback
// receives this wrapper and userData, which must stay valid until Release clears them.
void CPWHBSliderBar::SetNotify_MouseLeave(MouseLeaveCallback callback, void* userData) {
  m_callback = callback;
  m_userData = userData;
  m_events.AddListener(m_pSliderBar.get(), SLIDERBAR_EVT_MOUSELEAVE, &CPWHBSliderBar::OnHBEvent_MouseLeave);
}

HRESULT CPWHBSliderBar::OnHBEvent_MouseLeave(INVData*) {
  if (m_callback)
    m_callback(this, m_userData);
  return S_OK;
}

// Listeners go first, while the bar they were registered on is still referenced.
void CPWHBSliderBar::Release() {
  m_events.RemoveAllListeners();
  m_callback = nullptr;
  m_userData = nullptr;
  m_pParent.Release();
  m_pSliderBar.Release();
}
