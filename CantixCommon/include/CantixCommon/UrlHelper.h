#pragma once
// Splits a URL into scheme, host, port, path and file parts (used by the URL check). A plain value: copyable,
// one object per caller.
#include <cwchar>

#include <win/cstring.h>

class UrlHelper {
 public:
  UrlHelper() = default;
  UrlHelper(const UrlHelper&) = default;
  UrlHelper& operator=(const UrlHelper&) = default;
  virtual ~UrlHelper() = default;

  // TRUE when the URL has a known scheme (and, when a ":" comes before the first "/", a port). An https URL
  // without a port gets 443.
  BOOL ParseUrl(CStringW& url);

  BOOL m_bParsed = FALSE;  // TRUE after a full parse (a URL with a path)
  int m_nPort = 0;
  CStringW m_strScheme;    // lower case
  CStringW m_strHost;
  int m_nProtocol = 0;     // 0 HTTP(S), 1 FTP, 2 MMS, 3 MMSH, 4 MMSU, 5 MMST, 6 RTSP
  CStringW m_strPath;      // after the host's slash, without the query
  CStringW m_strExt;       // from the last dot of the path (taken before the query is cut)
  CStringW m_strFileName;
  CStringW m_strFolder;
  BOOL m_bSecure = FALSE;
  CStringW m_strQuery;     // from the first "?", included
  CStringW m_strUrlNoPort;
  CStringW m_strUrl;
};
