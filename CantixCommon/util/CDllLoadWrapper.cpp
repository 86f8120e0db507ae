/*
 * Owns at most one library: LoadDll refuses a second until Release, which the destructor also
 * calls, frees the first.
 */
#include <CantixCommon/CDllLoadWrapper.h>

#include <win/module.h>

CDllLoadWrapper::~CDllLoadWrapper() {
  Release();
}

BOOL CDllLoadWrapper::LoadDll(LPCWSTR path) {
  if (m_hModule)
    return FALSE;
  m_hModule = LoadLibraryW(path);
  if (!m_hModule)
    return FALSE;
  return OnLoad();
}

void CDllLoadWrapper::Release() {
  if (m_hModule)
    FreeLibrary(m_hModule);
  m_hModule = nullptr;
}
