/*
 * Reads the machine's name server from a resolver file and keeps it in the shared configuration
 * store under ServerReport_, localdns. GetLocalDns does this at once on the calling thread and
 * returns FALSE when no address is found or the store is absent. The window adds nothing to that
 * path: HandleMessage leaves its messages to default processing.
 */
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/SharedInstance.h>
#include <arpa/inet.h>
#include <protocol/CGetLocalDns.h>
#include <protocol/ProtocolCommon.h>

#include <sstream>
#include <string>

CGetLocalDns* CGetLocalDns::GetInstance() {
  // Destroyed, with its window, at process exit.
  static CGetLocalDns instance;
  return &instance;
}

HWND CGetLocalDns::Create(HWND parent) {
  if (IsWindow())
    return m_hWnd;
  return CHiddenNotifyWindow::Create(parent, 0);
}

CStringW CGetLocalDns::ReadNameServer(const CStringW& resolverFile) {
  std::string text;
  if (!ReadLocalFile(resolverFile, 64u << 10, text))
    return CStringW();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    // The match is exact and case-sensitive, so comments, search lines and a keyword without an
    // address are passed over. Text after the second word is ignored.
    if (!(words >> keyword >> address) || keyword != "nameserver")
      continue;
    // Sixteen bytes hold the larger form, IPv6. They serve only to check the address; the text
    // itself is returned.
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1 || inet_pton(AF_INET6, address.c_str(), bytes) == 1)
      return CStringW(std::wstring(address.begin(), address.end()).c_str());
  }
  return CStringW();
}

BOOL CGetLocalDns::GetLocalDns() {
  const CStringW server = ReadNameServer(kResolverFile);
  melodex::WriteLog(melodex::kLogInfo, L"CGetLocalDns::GetLocalDns(), localdns = %s", server.GetString());
  if (server.IsEmpty())
    return FALSE;
  auto* store = static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
  if (!store) {
    LogProtocolAssert(L"protocol\\GetLocalDns", 52, L"pConfigInfo");
    return FALSE;
  }
  store->SetString(L"ServerReport_", L"localdns", server.GetString());
  return TRUE;
}

LRESULT CGetLocalDns::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  return 0;
}
