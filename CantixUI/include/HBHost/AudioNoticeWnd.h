#pragma once
// The device test's small modal notices (layouts "AudioNotice.xml" of the UI package): CAudioDeviceCheckMsgWnd
// when a microphone or loudspeaker is missing, CAudioCaptureDBMsgWnd when the microphone level stayed low. The
// owner calls Create (parent) when the notice is not a window yet, then DoModal (1); the run ends when the user
// presses the button or the close button. UI thread.
#include <CantixHBWrapper/PWHBWindow.h>

class CAudioNoticeWnd : public CPWHBWindow {
 public:
  void Create(HWND parent) override;
  void InitializeListaner() override;
  HRESULT OnHBEvent_Button(INVData* data);

 protected:
  explicit CAudioNoticeWnd(const wchar_t* layout) : m_layout(layout) {}

 private:
  const wchar_t* m_layout;
};

class CAudioDeviceCheckMsgWnd : public CAudioNoticeWnd {
 public:
  CAudioDeviceCheckMsgWnd() : CAudioNoticeWnd(L"platformxtml:AudioNotice.xml|AudioDeviceCheckMsgWnd") {}
};

class CAudioCaptureDBMsgWnd : public CAudioNoticeWnd {
 public:
  CAudioCaptureDBMsgWnd() : CAudioNoticeWnd(L"platformxtml:AudioNotice.xml|AudioCaptureDBMsgWnd") {}
};
