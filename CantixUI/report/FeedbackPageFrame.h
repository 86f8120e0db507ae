#pragma once
// What the feedback window asks of the page frame on its element "BrowserFrame" and of the browser's cookie
// store. The embedded browser's page frame (CBrowserFrame, with CIECompProxy::InternetSetCookieWebkit for the
// cookie) stands behind it by default; a test may put its own frame in place. UI thread only.
#include <functional>

#include <HB/HB.h>

class IFeedbackPageFrame {
 public:
  virtual ~IFeedbackPageFrame() = default;
  // Binds the frame to the element of the window; false when the element is missing.
  virtual bool AttachToElementByName(IHBWin* window, const wchar_t* name) = 0;
  virtual void OpenUrl(const wchar_t* url, IHBWin* window, int flag) = 0;
  virtual void ShowWindow(int command) = 0;
  // Whether page commands with this identifier come from this frame's page.
  virtual bool IsIdentifierEqual(int identifier) const = 0;
  virtual void Destroy() = 0;
  // A cookie for every browser (the cookie store is shared).
  virtual void SetCookie(const wchar_t* url, const wchar_t* name, const wchar_t* value) = 0;
};

class CFeedbackWndWeb;
// Makes the page frame of a window (its page events go to the window); null: the window has no page.
using FeedbackPageFrameMaker = std::function<IFeedbackPageFrame*(CFeedbackWndWeb* window)>;
