#pragma once
// The about box: product name with the client's version, the website link, the user agreement and the privacy
// policy. It opens transparent and grows from half its size to its full size around its parent's centre (the
// layout's animations). OK and close only hide it; Escape destroys it, and the next request builds it anew.
// UI thread only.
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <win/cstring.h>

class CAboutDlg : public CPWHBWindow {
 public:
  static constexpr const wchar_t* kLayout = L"platformxtml:AboutDlg.xml|AboutDlg";

  CAboutDlg() = default;
  ~CAboutDlg() override;

  void Create(HWND parent) override;
  void InitializeListaner() override;
  HRESULT OnHBEvent_Close(INVData* data) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;

  // "%s：%s（%s.%s.%s.%s）" of the product name and the four version numbers.
  static CStringW VersionText(unsigned main, unsigned sub, unsigned build, unsigned privateNo);
  // The grow animation around the parent's centre: from half the box's size to its whole size.
  static void ShowRects(RECT parent, SIZE box, RECT* from, RECT* to);
  // The linked pages.
  static CStringW WebsiteUrl();
  static CStringW UserProtocolUrl();
  static CStringW SecretProtocolUrl();

  HRESULT OnHBEvent_CloseWindowClick(INVData* data);
  HRESULT OnWebsiteLink(INVData* data);
  HRESULT OnUserProtocolLink(INVData* data);
  HRESULT OnSecretProtocolLink(INVData* data);
  // Times the opening animation was started (a hidden box shown again does not run it).
  int OpeningAnimations() const { return m_nOpenings; }

 private:
  HRESULT OnPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnAnimationEvent(IHBElement* element, LONG type, LONG code);

  CHBMessageListenerPtr<CAboutDlg> m_preMessageSink;
  CHBAnimationEventPtr<CAboutDlg> m_animationSink;
  CComPtr<IHBElement> m_pBox;
  int m_nOpenings = 0;
};
