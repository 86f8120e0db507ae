/*
 * Splits a URL into scheme, protocol number, port, host, path, query, file name and folder, all
 * stored in members. The scheme is matched first, since it decides the default port that an
 * explicit one then replaces.
 */
#include <CantixCommon/UrlHelper.h>

BOOL UrlHelper::ParseUrl(CStringW& url) {
  if (url.IsEmpty()) return FALSE;
  // Blank pages count as valid, but no member is changed.
  if (url == L"about:blank" || url == L"about blank") return TRUE;

  const int schemeEnd = url.Find(L"://");
  m_strScheme = schemeEnd >= 0 ? url.Left(schemeEnd) : CStringW();
  m_strScheme.MakeLower();
  const struct {
    const wchar_t* name;
    int protocol, port;
  } kinds[] = {{L"http", 0, 80}, {L"ftp", 1, 21},   {L"mmsh", 3, 80},  {L"mmsu", 4, 1755},
               {L"mmst", 5, 1755}, {L"mms", 2, 1755}, {L"rtsp", 6, 554}};
  bool known = false;
  for (const auto& kind : kinds) {
    // Matches by substring in table order, so "mmsh" must precede "mms", which it contains;
    // "https" matches through "http".
    if (m_strScheme.Find(kind.name) >= 0) {
      m_nProtocol = kind.protocol;
      m_nPort = kind.port;
      known = true;
      break;
    }
  }
  // Also catches a URL without "://", so schemeEnd is valid below.
  if (!known) return FALSE;
  if (m_strScheme.Find(L"https") >= 0) m_nPort = 443;  // https is not served on 80

  const CStringW rest = url.Mid(schemeEnd + 3);
  const int slash = rest.Find(L'/');
  if (slash < 0) {
    m_strHost = rest;
    return TRUE;
  }
  const int colon = rest.Find(L':');
  // A colon after the first slash belongs to the path.
  if (colon >= 0 && colon < slash) {
    const CStringW portText = rest.Mid(colon + 1, slash - colon - 1);
    if (portText.IsEmpty()) return FALSE;
    m_nPort = static_cast<int>(std::wcstol(portText.GetString(), nullptr, 10));
    m_strHost = rest.Left(colon);
    m_strUrlNoPort = url.Left(schemeEnd + 3) + m_strHost + rest.Mid(slash);
  } else {
    m_strHost = rest.Left(slash);
    m_strUrlNoPort = url;
  }

  m_strPath = rest.Mid(slash + 1);
  const int dot = m_strPath.ReverseFind(L'.');
  m_strExt = dot >= 0 ? m_strPath.Mid(dot) : CStringW();
  m_bSecure = m_strScheme.Find(L"https") >= 0 ? TRUE : FALSE;
  m_bParsed = TRUE;
  m_strUrl = url;
  const int question = m_strPath.Find(L'?');
  // For "host/a/b.mp3?x=1" the query is "?x=1", the path "a/b.mp3", the file name "b.mp3" and the
  // folder "host/a".
  if (question >= 0) {
    m_strQuery = m_strPath.Mid(question);
    m_strPath = m_strPath.Left(question);
  }
  const int last = m_strPath.ReverseFind(L'/');
  m_strFileName = last >= 0 ? m_strPath.Mid(last + 1) : m_strPath;
  m_strFolder = last >= 0 ? m_strHost + L"/" + m_strPath.Left(last) : m_strHost;
  return TRUE;
}
