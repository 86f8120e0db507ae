#include <CantixCommon/CZLPMutexRun.h>

bool CZLPMutexRun::SetRunName(const wchar_t* name) {
  if (!name || m_hMutex)
    return false;
  HANDLE existing = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
  if (existing) {
    DWORD rc = WaitForSingleObject(existing, 0);
    if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) {
      m_hMutex = existing;  // the earlier owner is gone
    } else {
      CloseHandle(existing);
    }
  } else {
    // Another start may have made the name between the open and the create: then the handle is not owned.
    HANDLE made = CreateMutexW(nullptr, TRUE, name);
    if (made && GetLastError() == ERROR_ALREADY_EXISTS) {
      const DWORD rc = WaitForSingleObject(made, 0);
      if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        CloseHandle(made);
        made = nullptr;
      }
    }
    m_hMutex = made;
  }
  return true;
}

void CZLPMutexRun::Release() {
  if (m_hMutex) {
    ReleaseMutex(m_hMutex);
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
}
