#pragma once
// Base of classes that load one library and look up its entry points in OnLoad. The destructor frees it.
#include <win/types.h>

class CDllLoadWrapper {
 public:
  virtual ~CDllLoadWrapper();
  // FALSE when a library is already loaded or loading fails; otherwise OnLoad's result.
  BOOL LoadDll(LPCWSTR path);
  void Release();

 protected:
  virtual int OnLoad() = 0;
  HMODULE m_hModule = nullptr;
};
