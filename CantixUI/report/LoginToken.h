#pragma once
// The token parameters that prove the login to the service: every CGI of the client and every report carries
// "g_tk_openkey=" and the hash of the login record's open key. The reports' own copy of the request bases'
// helpers of the same names, kept in this namespace until those bases are in the client library; then the
// reports call theirs. Free functions; any thread (the status manager locks itself).
#include <stdint.h>

#include <win/cstring.h>

namespace LoginToken {

// h = 5381, then h = h * 33 + byte over the code page 936 bytes of the key (unsigned, 32-bit); h & 0x7fffffff.
uint32_t HashLoginKey(const CString& key);

// For an empty address the token parameters alone ("g_tk_openkey=<hash>"); otherwise the address with them
// appended after "?" (an address without a query) or "&" (nothing added when it already ends in "?" or "&").
// The hash is of the login record's open key, of its web key when `useOpenKey` is 0 (the reports set it);
// `flag` is not read. Without a status manager: the guard line for pStatusMgrHost and an empty text.
CString AppendCgiCommonParams(const CString& address, int flag, int useOpenKey);

}  // namespace LoginToken
