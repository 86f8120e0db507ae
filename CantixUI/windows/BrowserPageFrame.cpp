/*
 * Owns one browser frame and forwards page, script and visibility calls to it. The pointer lives
 * from the constructor to Destroy; afterwards the forwarding calls do nothing and GetIdentifier
 * answers 0.
 */
#include "BrowserPageFrame.h"

#include <CantixHBWrapper/Browser/BrowserFrame.h>
#include <CantixHBWrapper/Browser/IECompProxy.h>

CBrowserPageFrame::CBrowserPageFrame(IBrowserCallBack* callback, IHBElement* parent, const wchar_t* element)
    : m_pFrame(new CBrowserFrame(callback)), m_parent(parent) {
  // With no parent the frame is made but bound to no element.
  if (parent)
    m_pFrame->AttachToElementByName(parent, const_cast<wchar_t*>(element));
}

CBrowserPageFrame::~CBrowserPageFrame() {
  Destroy();
}

void CBrowserPageFrame::Destroy() {
  if (!m_pFrame)
    return;
  // The frame closes itself before it is deleted; clearing the pointer lets the destructor call
  // Destroy again without effect.
  m_pFrame->Destroy();
  delete m_pFrame;
  m_pFrame = nullptr;
}

int CBrowserPageFrame::GetIdentifier() const {
  return m_pFrame ? m_pFrame->m_nIdentifier : 0;
}

void CBrowserPageFrame::OpenUrl(const CStringW& url) {
  if (!m_pFrame)
    return;
  m_pFrame->OpenUrl(url.GetString(), m_parent, 1, 0, 0);
}

void CBrowserPageFrame::ExecJScript(const CStringW& function, const CStringW& argument) {
  if (!m_pFrame)
    return;
  m_pFrame->execJScript(function, argument);
}

void CBrowserPageFrame::CallBack(const CStringW& callback, const CStringW& answer) {
  if (m_pFrame)
    CIECompProxy::SpecialBrowserCallJS(m_pFrame->m_nIdentifier, callback, answer);
}

void CBrowserPageFrame::Show(bool shown) {
  if (m_pFrame)
    m_pFrame->ShowWindow(shown ? SW_SHOW : SW_HIDE);
}

// A null event or a failed read counts as no error.
bool CBrowserPageFrame::IsErrorUrl(INVData* data) {
  BOOL error = FALSE;
  return data && SUCCEEDED(data->GetBool(L"IsErrorUrl", &error)) && error;
}
