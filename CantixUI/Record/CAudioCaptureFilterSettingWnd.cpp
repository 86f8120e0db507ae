/*
 * Shows eight reverb check buttons as a single-choice group and tells the parent window which one
 * was clicked. Create builds the window from its layout, binds the buttons, hooks the click
 * listener and then selects the stored style. A click arrives in OnHBPreMessage, which maps the
 * element's name to an id, moves the check mark through Select and posts the id; nothing is
 * written to the status manager here.
 */
#include "Record/CAudioCaptureFilterSettingWnd.h"

#include <HBHost/IStatusMgrHost.h>

#include <string>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"CAudioCaptureFilterSettingWnd";
}

const wchar_t* const CAudioCaptureFilterSettingWnd::kButtonNames[kButtonCount] = {
    L"BtnOrigin", L"BtnKTV", L"BtnWarm", L"BtnMagnetic", L"BtnEthereal", L"BtnDistant", L"BtnDizzy", L"BtnPhonograph"};

CAudioCaptureFilterSettingWnd::CAudioCaptureFilterSettingWnd() = default;

CAudioCaptureFilterSettingWnd::~CAudioCaptureFilterSettingWnd() {
  if (IsWindow())
    Destroy();
}

void CAudioCaptureFilterSettingWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|CaptureFilterSetting", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  m_hParentWnd = parent;
  for (int i = 0; i < kButtonCount; ++i) {
    std::wstring member = L"(IHBElement**)&m_FilterButtons[" + std::to_wstring(i) + L"]";
    // CComPtr's operator& expects an empty pointer, so an old reference is dropped before the
    // address goes to QueryInterface.
    m_FilterButtons[i].Release();
    CComPtr<IHBElement> el;
    if (FAILED(m_pWnd->GetElementByName(kButtonNames[i], &el)) || !el ||
        FAILED(el->QueryInterface(IID_IHBCheckButton, reinterpret_cast<void**>(&m_FilterButtons[i]))) ||
        !m_FilterButtons[i]) {
      std::wstring expression = L"SUCCEEDED(m_pWnd->GetElementByName(L\"" + std::wstring(kButtonNames[i]) + L"\", " +
                                member + L")) && m_FilterButtons[" + std::to_wstring(i) + L"]";
      record::LogAssert(kFile, __LINE__, expression.c_str());
      return;
    }
  }
  InitializeListaner();
  m_pStatusMgr = record::TakeStatusMgr();
  RefreshSelection();
}

void CAudioCaptureFilterSettingWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CAudioCaptureFilterSettingWnd::OnHBPreMessage);
}

void CAudioCaptureFilterSettingWnd::Destroy() {
  // Unhooked first, while m_pWnd is still there to unhook from; the base Destroy comes last.
  record::StopPreMessages(m_listener, m_pWnd);
  for (auto& button : m_FilterButtons)
    button.Release();
  CPWHBWindow::Destroy();
}

void CAudioCaptureFilterSettingWnd::RefreshSelection() {
  if (!m_pStatusMgr)
    return;
  // 0 lies outside 10..17, so the check marks stay as they are if the getter leaves id untouched.
  int id = 0;
  m_pStatusMgr->get_AudioCaptureFilter(&id);
  if (id >= kFirstReverbId && id < kFirstReverbId + kButtonCount)
    Select(id);
}

// reverbId must be 10..17, since it becomes an array index unchecked: 12 gives index 2, BtnWarm.
// Clearing all the buttons first keeps a single one checked.
void CAudioCaptureFilterSettingWnd::Select(int reverbId) {
  for (auto& button : m_FilterButtons)
    record::SetChecked(button, 0);
  record::SetChecked(m_FilterButtons[reverbId - kFirstReverbId], 1);
}

HRESULT CAudioCaptureFilterSettingWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL* def) {
  if (!arg || arg->uMsg != HBMSG_CLICK)
    return S_OK;
  std::wstring name = record::ElementName(frame);
  int id = kFirstReverbId;  // a click anywhere else on the panel counts as the original sound
  for (int i = 0; i < kButtonCount; ++i)
    if (name == kButtonNames[i])
      id = kFirstReverbId + i;
  Select(id);
  // The selection is ours: the button's own toggle would undo it.
  if (def)
    *def = FALSE;
  if (m_hParentWnd)
    ::PostMessageW(m_hParentWnd, WM_REVERB_CHOSEN, id, 0);
  return S_OK;
}
