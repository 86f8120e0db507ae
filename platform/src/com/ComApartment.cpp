// Per-thread COM initialisation count and the task allocator.
#include <stdlib.h>

#include <atomic>

#include <win/com.h>

#include "com/ComApartment.h"

namespace {

struct ThreadApartment {
  int count = 0;
  DWORD kind = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED, valid while count > 0
};

thread_local ThreadApartment t_apartment;
// Threads initialised in the multithreaded kind: while there is one, every thread of the process may use COM.
std::atomic<int> g_multithreaded{0};

}  // namespace

namespace win::detail {
bool ComUsableOnThisThread() {
  return t_apartment.count > 0 || g_multithreaded.load() > 0;
}
}  // namespace win::detail

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  DWORD kind = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  ThreadApartment& a = t_apartment;
  if (a.count > 0) {
    if (a.kind != kind)
      return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.kind = kind;
  if (kind == COINIT_MULTITHREADED)
    g_multithreaded.fetch_add(1);
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  ThreadApartment& a = t_apartment;
  if (a.count == 0)
    return;  // unbalanced: nothing to undo
  if (--a.count == 0 && a.kind == COINIT_MULTITHREADED)
    g_multithreaded.fetch_sub(1);
}

HRESULT OleInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void OleUninitialize() {
  CoUninitialize();
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  return malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv && cb == 0) {
    free(pv);
    return nullptr;
  }
  return realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) {
  free(pv);
}
