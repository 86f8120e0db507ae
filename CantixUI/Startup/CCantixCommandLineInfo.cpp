// The command-line object: the switches of the program's own start and of every start handed over to it.
#include <CantixCommon/Log.h>
#include <win/process.h>

#include <cwctype>

#include "HBHost/CantixStartup.h"
#include "HBHost/ClientWindows.h"

namespace {

// Turns a command line into flags and values and tells the main window which of them to act on.
// ParseArgs feeds ParseParam word by word, and the last switch decides how the next plain word is
// read. A line received through the server's event connection is parsed the same way, then
// answered with one posted message. When no main window takes that message, its number waits in
// m_nPendingPost for PostPending; there is room for one, so a later message replaces it.
constexpr wchar_t kProtocolPrefix[] = L"vocora://vocora/?";
constexpr size_t kMaxLink = 8 * 1024;

std::wstring Lower(std::wstring s) {
  for (auto& c : s)
    c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The query of a link as key/value pairs ("a=1&b=2"); a pair without '=' gets an empty value.
std::map<std::wstring, std::wstring> SplitQuery(const std::wstring& query) {
  std::map<std::wstring, std::wstring> out;
  size_t start = 0;
  // With "a=1" the end is 3 and the next start 4, past the size, so the loop stops; an empty query
  // makes one pass and adds nothing.
  while (start <= query.size()) {
    size_t end = query.find(L'&', start);
    if (end == std::wstring::npos)
      end = query.size();
    const std::wstring pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const size_t eq = pair.find(L'=');
      // Only the first '=' splits: "k=a=b" gives k the value "a=b". A repeated key keeps its last
      // value.
      out[pair.substr(0, eq)] = eq == std::wstring::npos ? std::wstring() : pair.substr(eq + 1);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

CCantixCommandLineInfo* CCantixCommandLineInfo::GetInstance() {
  static CCantixCommandLineInfo* info = new CCantixCommandLineInfo;
  return info;
}

// Clears only what belongs to one line. The song request and the last link stay until a new one
// replaces them, as the main window may read them later.
void CCantixCommandLineInfo::Reset() {
  m_bLineRequest = FALSE;
  m_bLineProtocol = FALSE;
  m_bExit = FALSE;
  m_bChangeUser = FALSE;
  m_lastSwitch.Empty();
}

// Runs at each new add or play, so a request without an album does not inherit the album of the
// one before.
void CCantixCommandLineInfo::ClearLoginCache() {
  m_bRequest = FALSE;
  m_strMid.Empty();
  m_strSearchKey.Empty();
  m_strSongName.Empty();
  m_strSinger.Empty();
  m_strAlbum.Empty();
  m_strExtra.Empty();
}

void CCantixCommandLineInfo::ParseArgs(const std::vector<std::wstring>& argv) {
  Reset();
  // The first entry is the program itself.
  for (size_t i = 1; i < argv.size(); ++i) {
    std::wstring arg = argv[i];
    BOOL flag = FALSE;
    if (Lower(arg.substr(0, std::size(kProtocolPrefix) - 1)) == kProtocolPrefix) {
      // A browser link: the switch, then the link itself as its value.
      ParseParam(L"vocoraprotocol", TRUE, FALSE);
      flag = FALSE;
    } else if (!arg.empty() && (arg[0] == L'-' || arg[0] == L'/')) {
      arg.erase(0, 1);
      flag = TRUE;
    }
    ParseParam(arg.c_str(), flag, i + 1 == argv.size());
  }
}

void CCantixCommandLineInfo::ParseParam(const wchar_t* param, BOOL bFlag, BOOL bLast) {
  CZLCommandLineInfo::ParseParam(param, bFlag, bLast);
  const std::wstring text = param ? param : L"";
  if (bFlag) {
    const std::wstring name = Lower(text);
    m_lastSwitch = name.c_str();
    if (name == L"add" || name == L"play") {
      ClearLoginCache();
      // m_bRequest outlives the line together with the song's fields, while m_bLineRequest says
      // that this very line asked for it.
      m_bRequest = TRUE;
      m_bLineRequest = TRUE;
    } else if (name == L"exit") {
      m_bExit = TRUE;
    } else if (name == L"changeuser") {
      m_bChangeUser = TRUE;
    } else if (name != L"vocoraprotocol") {
      melodex::WriteLog(melodex::kLogInfo, L"CCantixCommandLineInfo: switch %s kept", text.c_str());
    }
    return;
  }
  if (m_lastSwitch == L"vocoraprotocol") {
    // A refused link leaves the earlier link and its parameters in place and m_bLineProtocol
    // unset, so no protocol message is posted for it.
    if (text.size() > kMaxLink) {
      melodex::WriteLog(melodex::kLogError, L"CCantixCommandLineInfo: link of %u characters refused",
                        static_cast<unsigned>(text.size()));
      return;
    }
    const size_t q = text.find(L'?');
    m_strProtocolLink = text;
    m_protocolParams = SplitQuery(q == std::wstring::npos ? std::wstring() : text.substr(q + 1));
    m_bProtocolPending = TRUE;
    m_bLineProtocol = TRUE;
    // Otherwise a plain word after the link would be taken for another link.
    m_lastSwitch.Empty();
    return;
  }
  if (m_bRequest) {
    const size_t eq = text.find(L'=');
    // "MID=12" sets the mid to 12. A word with an unknown key, or with no '=', goes whole into
    // m_strExtra.
    const std::wstring key = Lower(text.substr(0, eq));
    const CStringW value = eq == std::wstring::npos ? L"" : text.substr(eq + 1).c_str();
    if (key == L"mid")
      m_strMid = value;
    else if (key == L"name")
      m_strSongName = value;
    else if (key == L"singer")
      m_strSinger = value;
    else if (key == L"album")
      m_strAlbum = value;
    else if (key == L"key")
      m_strSearchKey = value;
    else
      m_strExtra = text.c_str();
  }
}

STDMETHODIMP CCantixCommandLineInfo::Sink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == win::uuidof<_ICCantixApiSvrEvents>()) {
    *ppv = static_cast<_ICCantixApiSvrEvents*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

BOOL CCantixCommandLineInfo::Init() {
  ICCantixApiSvr* svr = nullptr;  // borrowed
  if (FAILED(Cantix::GetICCantixApiSvr(&svr)) || !svr)
    return FALSE;
  IConnectionPointContainer* container = nullptr;
  if (FAILED(svr->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
    return FALSE;
  container->FindConnectionPoint(win::uuidof<_ICCantixApiSvrEvents>(), &m_point);
  // The container served only to find the connection point, which holds its own reference in
  // m_point.
  container->Release();
  if (!m_point || FAILED(m_point->Advise(&m_sink, &m_cookie))) {
    melodex::WriteLog(melodex::kLogError, L"CCantixCommandLineInfo::Init(), advise failed");
    return FALSE;
  }
  return TRUE;
}

void CCantixCommandLineInfo::Release() {
  if (m_point) {
    // The cookie names the subscription made in Init; clearing m_point makes a second call
    // harmless.
    m_point->Unadvise(m_cookie);
    m_point->Release();
    m_point = nullptr;
  }
}

HRESULT CCantixCommandLineInfo::OnRecvFakeAsyncXmlCmd(LONG identifier, BSTR command) {
  IHBHost* host = nullptr;
  if (FAILED(GetIHBHost(&host)) || !host)
    return E_FAIL;
  // The record lives on the stack, so a listener must copy whatever it wants to keep.
  HBHostXmlCmd record{static_cast<int>(identifier), command ? command : L""};
  host->FireHostEvent(HBEVT_FAKE_ASYNC_CMD, &record);
  host->Release();
  return S_OK;
}

HRESULT CCantixCommandLineInfo::OnRecvCmdLine(BSTR commandLine) {
  melodex::WriteLog(melodex::kLogInfo, L"CCantixCommandLineInfo::OnRecvCmdLine(), %s", commandLine ? commandLine : L"");
  ParseArgs(win::CommandLineToArgv(commandLine ? commandLine : L""));
  if (m_bExit) {
    if (!ClientWindows::GetMainWnd()) {
      m_nPendingPost = WM_CLOSE;  // the exit path once the main window is there
      return S_OK;
    }
    // Type 0 does not show a login window: it hides the windows and starts the shutdown.
    CCantixUILoginMng::GetInstance()->ShowLoginWnd(0);
    return S_OK;
  }
  const HWND main = ClientWindows::GetMainWnd();
  // A link wins over a song request, so a line with both posts only the protocol message. A line
  // with neither just brings the client forward.
  const UINT msg = m_bLineProtocol   ? WM_CANTIX_PROTOCOL
                   : m_bLineRequest ? WM_CANTIX_CMDLINE_REQUEST
                                    : WM_CANTIX_SHOW_MAIN;
  if (!main || !PostMessageW(main, msg, 0, 0))
    m_nPendingPost = msg;  // the bridge is up before the main window
  return S_OK;
}

void CCantixCommandLineInfo::PostPending() {
  const HWND main = ClientWindows::GetMainWnd();
  // Forgotten only when the post succeeded, so a failed one can be tried again.
  if (m_nPendingPost && main && PostMessageW(main, m_nPendingPost, 0, 0))
    m_nPendingPost = 0;
}
