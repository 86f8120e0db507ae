#pragma once
// Copy, move, delete or rename several files at once through the shell's file operation (win/shell.h: no
// dialogs, no recycle bin, symbolic links never followed, an existing target kept unless the flags say
// otherwise). One object, one thread.
#include <win/cstring.h>
#include <win/shell.h>
#include <win/types.h>

#include <string>
#include <vector>

class CZLSHFileOperation {
 public:
  // The sources in vector order; the operation starts with FOF_ALLOWUNDO only.
  CZLSHFileOperation(const std::vector<CStringW>& sources, HWND owner);

  // TRUE when the shell operation reports success.
  BOOL DeleteFileW();
  BOOL MoveFileW(const CStringW& to);
  BOOL CopyFileW(const CStringW& to);
  // Source i to targets[i]; adds FOF_MULTIDESTFILES, which stays for later operations of this object.
  BOOL CopyFileW(const std::vector<CStringW>& targets);
  BOOL RenameFile(const CStringW& to);
  // The shell's aborted flag of the last operation.
  BOOL AnyOperationAborted() const { return m_op.fAnyOperationsAborted; }

 private:
  BOOL Run(UINT func, const std::wstring& to);

  std::wstring m_sources;
  std::wstring m_targets;
  SHFILEOPSTRUCTW m_op{};
};
