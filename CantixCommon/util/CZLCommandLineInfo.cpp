/*
 * Interprets command-line arguments handed in one at a time, in order. Flags select the shell
 * command or an embedded or automated run, other words fill the file name and then the printer
 * fields, and the argument marked as last settles the final state. Both ParseParam overloads end
 * in the same parsers: flags are compared as narrow text, names are stored from wide text.
 */
#include <CantixCommon/CZLCommandLineInfo.h>

#include <string.h>

#include <win/text.h>

void CZLCommandLineInfo::ParseParam(const wchar_t* param, BOOL bFlag, BOOL bLast) {
  if (param == nullptr)
    param = L"";
  if (bFlag) {
    std::string narrow = win::WideToMultiByte(param, CP_ACP);
    ParseParamFlag(narrow.c_str());
  } else {
    ParseParamNotFlag(param);
  }
  ParseLast(bLast);
}

void CZLCommandLineInfo::ParseParam(const char* param, BOOL bFlag, BOOL bLast) {
  if (param == nullptr)
    param = "";
  if (bFlag)
    ParseParamFlag(param);
  else
    ParseParamNotFlag(param);
  ParseLast(bLast);
}

void CZLCommandLineInfo::ParseParamFlag(const char* param) {
  // The short print switches and "dde" are case-sensitive; the COM switches are not (ASCII folding is what the
  // invariant English locale does to these words).
  if (strcmp(param, "pt") == 0) {
    m_nShellCommand = FilePrintTo;
  } else if (strcmp(param, "p") == 0) {
    m_nShellCommand = FilePrint;
  } else if (_stricmp(param, "Register") == 0 || _stricmp(param, "Regserver") == 0) {
    m_nShellCommand = AppRegister;
  } else if (_stricmp(param, "Unregister") == 0 || _stricmp(param, "Unregserver") == 0) {
    m_nShellCommand = AppUnregister;
  } else if (strcmp(param, "dde") == 0) {
    m_nShellCommand = FileDDE;
  } else if (_stricmp(param, "Embedding") == 0) {
    m_bRunEmbedded = TRUE;
    m_bShowSplash = FALSE;
  } else if (_stricmp(param, "Automation") == 0) {
    m_bRunAutomated = TRUE;
    m_bShowSplash = FALSE;
  }
}

void CZLCommandLineInfo::ParseParamNotFlag(const char* param) {
  std::wstring wide = win::MultiByteToWide(param, CP_ACP);
  ParseParamNotFlag(wide.c_str());
}

// Slots fill in order of arrival. After "pt", the words doc, prn, drv and port become file,
// printer, driver and port; a fifth is dropped. The flag must come before the printer words,
// because without it everything after the file name is ignored.
void CZLCommandLineInfo::ParseParamNotFlag(const wchar_t* param) {
  if (m_strFileName.IsEmpty()) {
    m_strFileName = param;
    return;
  }
  if (m_nShellCommand != FilePrintTo)
    return;
  if (m_strPrinterName.IsEmpty())
    m_strPrinterName = param;
  else if (m_strDriverName.IsEmpty())
    m_strDriverName = param;
  else if (m_strPortName.IsEmpty())
    m_strPortName = param;
}

void CZLCommandLineInfo::ParseLast(BOOL bLast) {
  if (!bLast)
    return;
  // A file name with no other command means open; a print or DDE command stays as it is.
  if (m_nShellCommand == FileNew && !m_strFileName.IsEmpty())
    m_nShellCommand = FileOpen;
  m_bShowSplash = !m_bRunEmbedded && !m_bRunAutomated;
}
