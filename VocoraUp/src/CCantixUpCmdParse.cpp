/*
 * Turns the updater's command line into the fields of one record. The line is split into an
 * argument array that the record owns. With no arguments the record gets manual mode and the
 * version numbers; otherwise a loop matches the arguments against the mode switches and the
 * key=value forms. The array is released by the next parse or by the destructor.
 */
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <VocoraUp/CCantixUpCmdParse.h>

#include <win/process.h>

#include <cstdlib>
#include <win/text.h>

namespace {

// The value of `key` when the argument is "<key>=<value>" (the text before the first "=" equals the key).
bool TakeKey(const std::wstring& arg, const wchar_t* key, std::wstring& value) {
  if (arg.find(key) == std::wstring::npos)
    return false;
  // The cut is at the first "=" and the text before it must be the whole key: "guid=a=b" gives
  // "a=b", while "xguid=1" passes the search above and is refused here.
  const size_t eq = arg.find(L'=');
  if (eq == std::wstring::npos || arg.compare(0, eq, key) != 0)
    return false;
  value = arg.substr(eq + 1);
  return true;
}

}  // namespace

CCantixUpCmdParse::~CCantixUpCmdParse() {
  free(m_argv);
}

bool CCantixUpCmdParse::ParseCommandParamArgList(const wchar_t* commandLine) {
  // A second parse would leak the earlier array without this; on a fresh record the pointer is
  // null, which free accepts.
  free(m_argv);
  m_argc = 0;
  m_argv = CommandLineToArgvW(commandLine ? commandLine : GetCommandLineW(), &m_argc);
  if (!m_argv)
    return false;
  if (m_argc <= 1) {
    m_dwUpdateModeType = E_MELODEX_UPDATE_MANUAL;
    m_strGuid.clear();
    m_nXk = 0;
    if (!melodex::InitVersionInfo(nullptr)) {
      melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s",
                        L"CantixUp\\CCantixUpCmdParse", 40, L"melodex::InitVersionInfo(NULL)");
      return false;
    }
    m_dwVersion = melodex::GetAppVersion();
    m_dwBuiltVersion = melodex::GetAppVersionBuildNo();
    melodex::WriteLog(melodex::kLogInfo, L"MelodexUp: ParseCommandParamArgList(),  无参数， 默认升级模式");
    melodex::WriteLog(melodex::kLogInfo, L"m_dwVersion = %d, m_dwBuiltVersion = %d", int(m_dwVersion),
                      int(m_dwBuiltVersion));
    return true;
  }
  // A later mode switch overrides an earlier one, and an argument that matches nothing is passed
  // over. Without a mode switch the mode stays as it was, and the version fields are not filled on
  // this path.
  for (int i = 0; i < m_argc; ++i) {
    const std::wstring arg = m_argv[i];
    std::wstring value;
    if (arg == L"/manual") {
      m_dwUpdateModeType = E_MELODEX_UPDATE_MANUAL;
      melodex::WriteLog(melodex::kLogInfo, L"MelodexUp: ParseCommandParamArgList(),  [模式]手动升级");
    } else if (arg == L"/force") {
      m_dwUpdateModeType = E_MELODEX_UPDATE_FORCE;
      melodex::WriteLog(melodex::kLogInfo, L"MelodexUp: ParseCommandParamArgList(),  [模式]强制升级");
    } else if (arg == L"/recommend") {
      m_dwUpdateModeType = E_MELODEX_UPDATE_RECOMMEND;
      melodex::WriteLog(melodex::kLogInfo, L"MelodexUp: ParseCommandParamArgList(),  [模式]推荐升级");
    } else if (TakeKey(arg, L"guid", value)) {
      m_strGuid = value;
    } else if (TakeKey(arg, L"xk", value)) {
      m_nXk = _wtoi(value.c_str());
    } else if (TakeKey(arg, L"hWnd", value)) {
      m_hWnd = uint32_t(_wtoi(value.c_str()));
    }
  }
  return true;
}
