#pragma once
// The updater's command-line record: the update mode, the client's window and a few values. One instance per
// process, made by the entry and kept by the updater window until it cleans up. UI thread.
#include <win/types.h>

#include <string>

enum : DWORD {
  E_MELODEX_UPDATE_MANUAL = 1,
  E_MELODEX_UPDATE_FORCE = 2,
  E_MELODEX_UPDATE_RECOMMEND = 3,
  E_MELODEX_UPDATE_NONE = 4,
};

class CCantixUpCmdParse {
 public:
  CCantixUpCmdParse() = default;
  CCantixUpCmdParse(const CCantixUpCmdParse&) = delete;
  CCantixUpCmdParse& operator=(const CCantixUpCmdParse&) = delete;
  ~CCantixUpCmdParse();

  // Fills the record from the process command line (or from `commandLine` when given); false when it cannot be
  // split or, with no argument, the version information cannot be read.
  bool ParseCommandParamArgList(const wchar_t* commandLine = nullptr);

  LPWSTR* m_argv = nullptr;
  int m_argc = 0;
  DWORD m_dwUpdateModeType = E_MELODEX_UPDATE_NONE;
  std::wstring m_strGuid;
  int m_nXk = 0;
  DWORD m_dwVersion = 0;
  DWORD m_dwBuiltVersion = 0;
  uint32_t m_hWnd = 0;  // the client's main window, as the client passed it
};
