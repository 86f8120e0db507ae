#pragma once
// The publish-complete page: a service page in a browser frame, told through its query which work was published
// (publish mode 0, by the work's PID) or is shared again (share mode 1, by a work-detail record). It stays hidden
// until the page reports its state; the page may resize the window ("SetWindowSize"), send a behaviour report
// ("clientReport") or ask to play the work online ("Play"). The owner fills m_strPID or m_outputInfo and m_nMode,
// then Create and DoModal(1). UI thread only.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>
#include <HBHost/CHBHostWrapper.h>
#include <protocol/ProtocolRecords.h>
#include <win/cstring.h>

#include <functional>
#include <memory>
#include <string>

class IStatusMgrHost;

// The browser frame the window hosts its page in: the least the window needs of it.
class IPublishPageFrame {
 public:
  virtual ~IPublishPageFrame() = default;
  // The frame's identifier: page commands carry it (host event 10063).
  virtual int GetIdentifier() const = 0;
  virtual BOOL AttachToElementByName(IHBElement* parent, const wchar_t* name) = 0;
  virtual BOOL OpenUrl(const std::wstring& url, IHBElement* parentElement) = 0;
  virtual void ShowWindow(int command) = 0;
  // Answers a page command: the page function `callback` with the answer text.
  virtual void CallJS(const std::wstring& callback, const std::wstring& answer) = 0;
  virtual void Destroy() = 0;
};

class CPublishCompleteWnd;
// Makes the page frame of a window in place of the client's browser frame (tests); none set: the browser frame
// (CPublishPageBrowserFrame.cpp), and without a browser layer no page (the window shows its error panel).
using PublishPageFrameFactory = std::function<std::unique_ptr<IPublishPageFrame>(CPublishCompleteWnd*)>;
void SetPublishPageFrameFactory(PublishPageFrameFactory factory);
// The client's page frame over the browser layer's CBrowserFrame; null when the client has no browser layer.
std::unique_ptr<IPublishPageFrame> MakePublishBrowserFrame(CPublishCompleteWnd* window);

// Asks the main window to play a published work online (the main window installs it).
void SetPublishPlayOutputHandler(std::function<void(const CString& shareId)> handler);

class CPublishCompleteWnd : public CPWHBWindow, public CHBHostWrapper {
 public:
  CPublishCompleteWnd();
  ~CPublishCompleteWnd() override;

  void Create(HWND parent) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  int OnHBHostEvent(long eventId, void* data) override;

  // The page's reports (the browser frame's callbacks).
  void OnDocumentComplete(bool isErrorUrl);
  void OnNavigateError();
  void OnPageClose();

  // The page address for the current mode, PID and login ("" in publish mode without a catalogue record).
  std::wstring BuildUrl();
  int DealWebFakeAsyncJsonInfo(int identifier, const std::wstring& command);
  // 1 when the command was handled; `callback` and `answer` filled for the reply.
  int DealWebXmlInfo(const std::wstring& command, std::wstring& callback, std::wstring& answer);

  CString m_strPID;
  OutputInfo m_outputInfo;
  int m_nMode = 0;
  std::wstring m_strUrl;

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void ShowSuccess();
  void ShowFailure();

  CHBMessageListenerPtr<CPublishCompleteWnd> m_listener;
  std::unique_ptr<IPublishPageFrame> m_pBrowserFrame;
  CComPtr<IHBFrame> m_pErrorFrame;
  CPWHBStatic m_staticTitle;
  IStatusMgrHost* m_pStatusMgr = nullptr;
};
