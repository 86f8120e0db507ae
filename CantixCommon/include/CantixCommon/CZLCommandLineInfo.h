#pragma once
// Base of the client's command-line parser. The client splits its command line, strips one leading '-' or '/'
// from each argument and hands each one in order to ParseParam; this base records the standard shell commands
// and the file, printer, driver and port names. A subclass calls the base first, then reads its own switches.
// Parsed once at start-up on one thread.
#include <win/cstring.h>
#include <win/types.h>

class CZLCommandLineInfo {
 public:
  enum { FileNew = 0, FileOpen = 1, FilePrint = 2, FilePrintTo = 3, FileDDE = 4, AppRegister = 5, AppUnregister = 6 };

  CZLCommandLineInfo() = default;
  CZLCommandLineInfo(const CZLCommandLineInfo&) = default;
  CZLCommandLineInfo& operator=(const CZLCommandLineInfo&) = default;
  // Not virtual, as in the original; the client never deletes through the base.
  ~CZLCommandLineInfo() = default;

  virtual void ParseParam(const char* param, BOOL bFlag, BOOL bLast);
  virtual void ParseParam(const wchar_t* param, BOOL bFlag, BOOL bLast);

  BOOL m_bShowSplash = TRUE;
  BOOL m_bRunEmbedded = FALSE;
  BOOL m_bRunAutomated = FALSE;
  int m_nShellCommand = FileNew;
  CStringW m_strFileName;
  CStringW m_strPrinterName;
  CStringW m_strDriverName;
  CStringW m_strPortName;

 protected:
  void ParseParamFlag(const char* param);
  void ParseParamNotFlag(const char* param);
  void ParseParamNotFlag(const wchar_t* param);
  void ParseLast(BOOL bLast);
};
