/*
 * Joins version, client identity and login data into one string of two HTTP header lines.
 * BuildCookieHeader reads the login record afresh on each call, so a new login shows in the next
 * header. It is static so that CVXReport can use it with its own source and line for the guard
 * message.
 */
#include "report/CTechReport.h"

#include <CantixCommon/CUtil.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/ServiceNames.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

CTechReport* CTechReport::GetInstance() {
  static CTechReport report;
  return &report;
}

CString CTechReport::GetCookieHeader() {
  return BuildCookieHeader(L"TechReport", 50);
}

CString CTechReport::BuildCookieHeader(const wchar_t* assertSource, int assertLine) {
  auto* manager = static_cast<IStatusMgrHost*>(
      GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  // Without a manager there is no login to read; callers get an empty string, not a partial
  // header.
  if (!manager) {
    melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", assertSource, assertLine,
                      L"pStatusMgrHost");
    return CString();
  }
  UserLoginInfo login;
  manager->get_UserLoginInfo(&login);
  CString header = L"Cookie: ";
  header += L"ver";
  header += L"=";
  header += melodex::GetVersionValue().c_str();
  header += L"; ";
  header += L"qua";
  header += L"=";
  header += CUtil::GetQua().c_str();
  header += L"; ";
  header += L"openid";
  header += L"=";
  header += login.strOpenId;
  header += L"; ";
  header += L"openkey";
  header += L"=";
  header += login.strWebKey;
  // Each header line needs its own CR LF, or the Referer would become part of the cookie.
  header += L"\r\n";
  header += L"Referer: ";
  header += vocora::service::GetServerSetting(vocora::service::kWebBase).c_str();
  header += L"/pcclient";
  header += L"\r\n";
  return header;
}
