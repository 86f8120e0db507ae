/*
 * Packs lists of paths into the zero-separated form that SHFileOperationW reads and runs delete,
 * move, copy and rename through one shared request. The constructor stores the packed sources.
 * Each operation then packs its own targets and hands them to Run, which completes the request and
 * turns the shell's zero for success into TRUE.
 */
#include <CantixCommon/CZLSHFileOperation.h>

namespace {

// Each path followed by a zero, the list ending with a second zero.
std::wstring DoubleZeroList(const std::vector<CStringW>& paths) {
  std::wstring list;
  for (const CStringW& p : paths) {
    list += p.GetString();
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

}  // namespace

CZLSHFileOperation::CZLSHFileOperation(const std::vector<CStringW>& sources, HWND owner)
    : m_sources(DoubleZeroList(sources)) {
  m_op.hwnd = owner;
  m_op.pFrom = m_sources.c_str();
  m_op.fFlags = FOF_ALLOWUNDO;
}

BOOL CZLSHFileOperation::Run(UINT func, const std::wstring& to) {
  m_targets = to;
  m_op.wFunc = func;
  m_op.pFrom = m_sources.c_str();
  // A delete has no target, so the empty string becomes a null pointer. Both lists are members
  // because the request holds only pointers into them.
  m_op.pTo = m_targets.empty() ? nullptr : m_targets.c_str();
  return SHFileOperationW(&m_op) == 0 ? TRUE : FALSE;
}

BOOL CZLSHFileOperation::DeleteFileW() {
  return Run(FO_DELETE, std::wstring());
}

BOOL CZLSHFileOperation::MoveFileW(const CStringW& to) {
  return Run(FO_MOVE, DoubleZeroList({to}));
}

BOOL CZLSHFileOperation::CopyFileW(const CStringW& to) {
  return Run(FO_COPY, DoubleZeroList({to}));
}

BOOL CZLSHFileOperation::CopyFileW(const std::vector<CStringW>& targets) {
  // With this flag the shell pairs each source with the target at the same position, instead of
  // taking the target as one destination for them all.
  m_op.fFlags |= FOF_MULTIDESTFILES;
  return Run(FO_COPY, DoubleZeroList(targets));
}

BOOL CZLSHFileOperation::RenameFile(const CStringW& to) {
  return Run(FO_RENAME, DoubleZeroList({to}));
}
