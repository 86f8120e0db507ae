/*
 * Hashes the key in the current login record and hands it back as a query parameter, alone or
 * joined to an address, reading the record from the status manager on each call.
 */
#include "report/LoginToken.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/StrConv.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

namespace LoginToken {

uint32_t HashLoginKey(const CString& key) {
  uint32_t h = 5381;
  // The bytes must be unsigned, or those above 0x7f would be subtracted where signed. "a" gives
  // 5381 * 33 + 97 = 177670.
  for (unsigned char byte : ZL::t2a(key))
    h = h * 33 + byte;
  return h & 0x7fffffff;
}

CString AppendCgiCommonParams(const CString& address, int flag, int useOpenKey) {
  auto* manager = static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(
      GlobalCommonClass::kStatusMgr));
  if (!manager) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", L"LoginToken",
                      __LINE__, L"pStatusMgrHost");
    return CString();
  }
  UserLoginInfo login;
  manager->get_UserLoginInfo(&login);
  CString token;
  token.Format(L"g_tk_openkey=%u", HashLoginKey(useOpenKey ? login.strOpenKey : login.strWebKey));
  if (address.IsEmpty())
    return token;
  CString out = address;
  // The empty address has already returned, so the index is valid.
  const wchar_t last = out[out.GetLength() - 1];
  if (last != L'?' && last != L'&')
    out += out.Find(L'?') < 0 ? L"?" : L"&";
  out += token;
  return out;
}

}  // namespace LoginToken
