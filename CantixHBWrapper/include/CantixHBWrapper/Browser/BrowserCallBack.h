#pragma once
// What the browser frames tell their owner windows, and the bridge between a page and the client.
//
// Page to client: a page calls window.external.ClientInterfaceForWeb(command, 0). A page of a CBrowserFrame
// reaches the running client through the command bridge (ICantixApiCli::FakeAsyncXmlCmd), which fires host event
// 10063 (HBEVT_FAKE_ASYNC_CMD) with an HBHostXmlCmd {frame identifier, command} to every window; a page of a
// CBrowserFrameWb fires host event 10064 (HBEVT_WEB_ASYNC_CMD) directly. A window acts only on a record whose
// identifier is its own frame's (IsIdentifierEqual). Commands are taken only from frames whose own address
// (not the top page's) has a service origin (IsServicePage: the "SERVER_"/"PageHosts" setting,
// <CantixCommon/ServiceNames.h>) and only up to kMaxPageCommandLength characters; others are logged and
// dropped. Windows a page opens reach the user's browser only from such a frame, only after a click in it, and
// only for http and https addresses.
//
// Client to page: CBrowserFrame::execJScript / CBrowserFrameWb::execJScript (name, argument) with the frame, or
// CIECompProxy::SpecialBrowserCallJS / CBrowserFrameWb::SpecialBrowserCallJS with the identifier alone for
// answers that come later. Both call the page function InterfaceForClient(name, argument); the two texts arrive
// at the page exactly as given (they are escaped as script string literals on the way).
//
// The page may also call window.external.CloseFrame(): the owner's OnPageClose(null) follows.
// UI thread only.
#include <Common/NVData.h>
#include <win/cstring.h>

#include <cstdint>
#include <functional>
#include <string>

// Page events of the browser control (CNVPWHBCustomIE), fired on its element; CBrowserFrame subscribes to them.
// Data keys as the owner's callbacks receive them:
#define BROWSER_EVT_DOWNLOADBEGIN 1091      // no data
#define BROWSER_EVT_COMPLETE 1092           // "NavigateUrl", and "IsErrorUrl" (bool) added by the frame
#define BROWSER_EVT_NAVIGATEERROR 1093      // "NavigateUrl", "bsTargetFrameName", "dwStatusCode" (int64)
#define BROWSER_EVT_NAVIGATECOMPLETE2 1094  // "NavigateUrl"
#define BROWSER_EVT_BEFORENAVIGATE2 1095    // "NavigateUrl"; write the int "cancel" = 1 to stop the navigation
#define BROWSER_EVT_ALLNAVIGATECOMPLETE 1096
#define BROWSER_EVT_CSCHANGE 1097           // "nCommand" (int64), "bEnable" (bool)
#define BROWSER_EVT_CLOSE 1101              // an empty data object (none when the page called CloseFrame)
#define BROWSER_EVT_KEYDOWN 1102            // "WPARAM", "LPARAM"
#define BROWSER_EVT_CRASH 1103              // "statusCode" (int)
#define BROWSER_EVT_CERTIFICATEERROR 1104   // "cert_error", "lpzSubject", "lpzIssuer", "lpzUrl"

// Implemented by every web window and handed to its frame's constructor. The data object may be null.
class IBrowserCallBack {
 public:
  virtual void OnBeforeNavigate(INVData* data) = 0;
  virtual void OnDocumentComplete(INVData* data) = 0;
  virtual void OnNavigateError(INVData* data) = 0;
  virtual void OnCommandStateChange(INVData* data) = 0;
  virtual void OnNavigateComplete(INVData* data) = 0;
  virtual void OnPageClose(INVData* data) = 0;
  virtual void OnWebCrash(INVData* data) {}
  virtual void OnWebCertificateError(INVData* data) {}

  // Declared for owners; the frames never call them.
  void IsSearchWeb(int*) {}
  void OnAllNavigateComplete(INVData*) {}
  void OnOpenErrorURL(wchar_t*, wchar_t*) {}
  void OnWebBrowserKeyDown(INVData*) {}

 protected:
  virtual ~IBrowserCallBack() = default;
};

namespace browser {

// The longest page command taken from a page, in characters.
inline constexpr size_t kMaxPageCommandLength = 256 * 1024;

// True when a page or frame at `url` has a service origin: http or https, on one of the service's hosts (the
// "PageHosts" setting, items separated by ";"; ".domain" takes its sub-domains) and on the item's port
// ("127.0.0.1:8080"), or on the scheme's default port when the item names none. data:, blob:, about:, file:
// and every other scheme are never service pages.
bool IsServicePage(const std::wstring& url);

// What a log line says of a page command: its name and the length of its data ("GetUserInfo, data of 12
// characters"), never its text, which carries the user's keys. "?" names a command that is no JSON of the
// page-command form.
std::wstring PageCommandLogText(const std::wstring& command);

// The service's cookie domain: the web host (the "SERVER_"/"WebBase" setting) without its first label, with a
// leading dot (".vocora.invalid" for the built-in host).
std::wstring ServiceCookieDomain();
// True for the service's home address: the web base or its "/pcclient" page, with or without a trailing "/".
bool IsServiceHomeAddress(const std::wstring& url);

// The script that calls the page's InterfaceForClient with the two texts as string arguments.
std::wstring InterfaceForClientScript(const std::wstring& name, const std::wstring& arg);

// The wall clock of the frames (time tags) and of the engine cache's check dates: seconds since 1970 UTC.
// Tests put a function of their own in its place (null restores the system's clock).
int64_t NowUnixSeconds();
void SetWallClockForTesting(std::function<int64_t()> secondsSince1970);

// The address with the time tag "t=<seconds since 1970>" (before a "#fragment" when there is exactly one "#").
std::wstring AddTimeTag(const std::wstring& url);

}  // namespace browser
