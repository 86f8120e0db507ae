#pragma once
// The prompt shown when the singer minimises the record-song dialog during a take: keep recording or pause, and
// "do not ask again". "BtnOk" stores both answers in the status manager (ContinueRecWhenMinimize,
// ShowRecMinimizeMsg); the owner runs it with DoModal(1) and reads m_nResult (1 OK, 2 closed or cancelled).
// UI thread only.
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>

class IStatusMgrHost;

class CRecMinimizeMsgWnd : public CPWHBWindow {
 public:
  CRecMinimizeMsgWnd();
  ~CRecMinimizeMsgWnd() override;

  // Does nothing when the window exists; builds "MessageBox.xml|RecMinimizeMsgWnd" under the parent.
  void Create(HWND parent) override;
  void Destroy() override;
  HRESULT OnHBMsg_ShowWindow(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;

  int m_nResult = 1;

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void ReleaseElements();

  CHBMessageListenerPtr<CRecMinimizeMsgWnd> m_listener;
  CComPtr<IHBCheckButton> m_BtnContinueRecord;
  CComPtr<IHBCheckButton> m_BtnPauseRecord;
  CComPtr<IHBCheckButton> m_BtnNotShowAgain;
  IStatusMgrHost* m_pStatusMgr = nullptr;
  HWND m_hParentWnd = nullptr;
};
