#pragma once
// A page of the chromium engine: one DevTools target of its group's process, attached in flat mode. Members of
// the interface run on the UI thread and wait for chromium's replies there (bounded); the On* members run on the
// process's reader thread, under its page lock, and only post work to the UI thread or send commands.
#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../Cookies.h"
#include "../PageHostBase.h"

namespace jrclient {

class ChromiumProcess;

class ChromiumPageHost : public PageHostBase {
 public:
  ChromiumPageHost() = default;

  STDMETHOD(SetCookie)
  (const wchar_t* url, const wchar_t* name, const wchar_t* data, const wchar_t* domain, int, int, int) override;
  STDMETHOD(Create)(HWND parent, int left, int top, int right, int bottom, const wchar_t* text, UINT groupId) override;
  STDMETHOD(SetRect)(int left, int top, int right, int bottom) override;
  STDMETHOD(GetCookie)(const wchar_t* url, int flags, BSTR* text) override;
  STDMETHOD(GetHTML)(DWORD timeoutMs, BSTR* html) override;
  STDMETHOD(ExecuteScript)(const wchar_t* script) override;

  HRESULT Navigate(const std::wstring& url) override;
  HRESULT StopLoading() override;
  HRESULT Reload(bool ignoreCache) override;
  HRESULT GoHistory(int delta) override;
  HRESULT Quit() override;
  std::wstring LocationUrl() override;

  // Reader thread.
  void OnCdpEvent(const std::string& method, const Json::Value& params);
  void OnPopup(const std::string& targetId, const std::string& url, const std::string& openerFrameId);
  void OnTargetDestroyed();
  void OnCrashed();

  DWORD process_id() const;
  // UI thread: a click of the user's at (x, y) of the page (left button pressed and released), which gives the
  // page a user gesture as a real one does. False when chromium did not take it.
  bool Click(int x, int y);

 protected:
  ~ChromiumPageHost() override;
  void ClosePage() override;

 private:
  struct PendingCookie {
    std::wstring url;
    std::wstring name;
    CookieSpec spec;
  };
  bool Live() const;
  bool Call(const char* method, const Json::Value& params, Json::Value* result, unsigned timeoutMs = 10000);
  void Send(const char* method, const Json::Value& params);
  HRESULT SetCookieNow(const PendingCookie& cookie);
  void ApplySize();
  void RequestHistoryState();
  void OnFrame(const Json::Value& params);
  void PaintDue();
  void PaintNow();
  // Decodes a PNG picture of the page (base64) and hands it to the sink's paint.
  void PaintPicture(const std::string& data);
  void ExpectSize();
  void OnRedirectRequest(const Json::Value& params);
  void OnDialog(const Json::Value& params);
  std::string PageScript() const;
  // Under state_: the address of the frame whose page world is the context; "" when unknown.
  std::wstring FrameUrlOfContext(int contextId) const;

  std::shared_ptr<ChromiumProcess> process_;
  std::string targetId_;
  std::string sessionId_;
  int width_ = 0;
  int height_ = 0;
  bool screencasting_ = false;
  std::vector<PendingCookie> pendingCookies_;
  HMODULE plugin_ = nullptr;
  using ShouldRedirectFn = HRESULT (*)(const wchar_t*, wchar_t*, DWORD, wchar_t*, DWORD);
  ShouldRedirectFn shouldRedirect_ = nullptr;
  std::string programRoot_;
  std::string appDataRoot_;

  // Shared with the reader thread.
  mutable std::mutex state_;
  std::wstring location_;
  std::string docRequestId_;
  std::wstring docUrl_;
  bool errorPage_ = false;
  bool errorPageWritten_ = false;
  long errorCode_ = 0;
  std::wstring errorUrl_;
  bool crashed_ = false;
  bool quit_ = false;
  std::string frameData_;
  int frameAck_ = -1;
  bool framePosted_ = false;
  std::map<int, std::string> contextFrames_;        // execution context -> frame id
  std::map<std::string, std::wstring> frameUrls_;  // frame id -> its address

  // UI thread: frame pacing.
  uint64_t lastPaintMs_ = 0;
  bool havePainted_ = false;
  UINT_PTR paintTimer_ = 0;
  UINT_PTR sizeTimer_ = 0;
  int paintedWidth_ = 0;  // of the last picture painted
  uint64_t screencastPaints_ = 0;  // frames of the screencast painted, on the UI thread
  int paintedHeight_ = 0;
};

}  // namespace jrclient
