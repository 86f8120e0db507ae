#pragma once
// The work page: one work (a local one offline, a published one online) shown in the service's page inside a
// frame of the main window ("OutputWebShowWnd" of "OutputWebShow.xml"), in a big view (the page area) or a small
// one (202 x 110 at the bottom-left corner), moving between them with the layout's animations, with network-error
// and crash panels. The page drives it with page commands; the client calls "onMediaStop" and
// "onPlayWindowMinimum". What it needs of the main window goes through IOutputWebShowOwner. Without Create the
// logic runs without engine frame (the views are only recorded). UI thread only.
#include <CantixHBWrapper/Browser/BrowserCallBack.h>
#include <CantixHBWrapper/HBSinks.h>
#include <CantixHBWrapper/PWHBControls.h>
#include <HB/HB.h>
#include <HBHost/CHBHostWrapper.h>
#include <win/cstring.h>
#include <win/window.h>

#include <functional>
#include <memory>

#include <windows/PageFrameSeam.h>

struct OutputData;
struct SongResourceData;

class IOutputWebShowOwner {
 public:
  virtual ~IOutputWebShowOwner() = default;
  // The window the page's messages are posted to (10077, 10078, 22842).
  virtual HWND OwnerWnd() = 0;
  // The login window (10101 on "loginExpired").
  virtual HWND LoginWnd() = 0;
  virtual void ShowCurrentPage(bool shown) = 0;
  // CCantixDlg::SetDefaultCookie for the address; `due` sets the cookies-due flag first.
  virtual void SetDefaultCookie(const CStringW& url, bool due) = 0;
  virtual void SetCurrentSong(const SongResourceData& song) = 0;
  virtual void LocateTab(int tab, int update, const CStringW& url, const CStringW& param) = 0;
  // 1 while a live room's anchor window exists, 2 while its audience window exists, else 0.
  virtual int LiveRoomWindow() = 0;
  virtual void ShowMessage(const wchar_t* text, const wchar_t* caption) = 0;
  // The element that holds the page's frame element "FrmWebWnd" when the page has no frame of its own.
  virtual IHBElement* WebFrameParent() = 0;
  // The main window's client rectangle (the big view; the small one sits at its bottom-left corner).
  virtual RECT MainClientRect() { return RECT{0, 0, 0, 0}; }
};

class COutputWebShow : public CPWHBFrame, public CHBHostWrapper, public IBrowserCallBack {
 public:
  enum ViewState { kNone, kSmallPage, kSmallNetworkError, kSmallCrash, kBigPage, kBigNetworkError, kBigCrash };
  static constexpr const wchar_t* kLayout = L"platformxtml:OutputWebShow.xml|OutputWebShowWnd";
  static constexpr int kSmallWidth = 202;
  static constexpr int kSmallHeight = 110;
  using FrameFactory = std::function<std::unique_ptr<IPageFrameSeam>(COutputWebShow&)>;

  explicit COutputWebShow(IOutputWebShowOwner* owner);
  ~COutputWebShow() override;
  void SetFrameFactory(FrameFactory factory) { m_frameFactory = std::move(factory); }
  // The frame under `parent` (the main window's root element); messages of the page go to `owner`. Nothing when
  // the frame exists; a missing element stops the creation after its log.
  void Create(HWND owner, IHBElement* parent);
  void InitializeListaner() override;
  // Detaches the click listener.
  void DetachListener();

  void OpenOnlineUrl(const CStringW& shareId, bool big);
  void OpenLocalUrl(const CStringW& mid, const CStringW& filePath, int isVideo, bool big);
  void SetLocalScore(const OutputData* work);
  // The addresses (built-in ones on the web host when "OnlinePlayUrl"/"LocalPlayUrl" are empty).
  static CStringW OnlineAddress(const CStringW& configured, const CStringW& shareId, bool big);
  static CStringW LocalAddress(const CStringW& configured,
                               const CStringW& mid,
                               const CStringW& filePath,
                               int isVideo,
                               bool big);

  // Views: the animations end with OnAnimationEnd.
  void DoShowOutputAnimation();
  void DoHideOutputAnimation();
  void OnAnimationEnd();
  void ShowSmallWndWithoutAni();
  void CallWebStop();
  void CallWebMin();
  void RefreshUrl();
  void OnRecoverClick();
  // The frame's buttons by name ("BtnShowSmall", "BtnShowClose", "BtnRefresh", "BtnTryRecover").
  void OnButton(const CStringW& name);
  // Engine message 109 on the frame: the clicked element's name to OnButton.
  HRESULT OnBtnShowSmall(IHBFrame* target, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  HRESULT OnAnimationEvent(IHBElement* element, LONG type, LONG code);

  // Browser callbacks.
  void OnDocumentComplete(bool hasData, bool isErrorUrl);
  void Navigate();
  void WebCrash();
  void OnBeforeNavigate(INVData*) override {}
  void OnDocumentComplete(INVData* data) override;
  void OnNavigateError(INVData*) override { Navigate(); }
  void OnCommandStateChange(INVData*) override {}
  void OnNavigateComplete(INVData*) override {}
  void OnPageClose(INVData*) override {}
  void OnWebCrash(INVData*) override { WebCrash(); }

  int OnHBHostEvent(long eventId, void* data) override;
  int DealWebFakeAsyncJsonInfo(int identifier, const CStringW& command);
  // The command's answer and callback come back through the out arguments; 0 for an unlisted name or text that
  // is no command of the family.
  int DealWebJsonInfo(const CStringW& command, CStringW& answer, CStringW& callback);

  ViewState State() const { return m_state; }
  bool Shown() const { return m_bShown; }
  bool BigView() const { return m_bBig; }
  int AnimationKind() const { return m_nAnimation; }
  const CStringW& PageAddress() const { return m_strUrl; }
  const CStringW& Scores() const { return m_strScores; }
  IPageFrameSeam* Frame() const { return m_pPage.get(); }
  IHBFrame* Element(const wchar_t* name) const;

 private:
  void EnsureFrame();
  void SetShown(bool shown);
  void SmallRect(RECT* rect);
  bool StartViewAnimation(const wchar_t* name, RECT from, RECT to);
  void Open(const CStringW& url, const wchar_t* log);
  void SetState(ViewState state);
  void SmallStateAfterShrink();
  void FixIsMax();

  IOutputWebShowOwner* m_owner;
  FrameFactory m_frameFactory;
  std::unique_ptr<IPageFrameSeam> m_pPage;
  HWND m_hOwner = nullptr;
  // The frame's elements, in the order Create finds them.
  static constexpr int kElements = 11;
  CComPtr<IHBFrame> m_elements[kElements];
  CComPtr<IHBSolidBrush> m_pBrush;
  CHBMessageListenerPtr<COutputWebShow> m_messageSink;
  CHBAnimationEventPtr<COutputWebShow> m_animationSink;
  ViewState m_state = kNone;
  bool m_bShown = false;
  int m_nAnimation = 0;
  bool m_bBig = false;
  CStringW m_strSongName, m_strScores, m_strMid;
  CStringW m_strUrl;
  int m_nScoreRank = 0;
  bool m_bNetworkError = false;
  bool m_bCrash = false;
};
