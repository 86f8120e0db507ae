#pragma once
// One request for a worker or the refresh queue: which object to ask, through which operation, for which key.
#include "AsyncAPI/CAsyncAPIBase.h"

#include <string>

struct CAsyncRequestItem {
  using Operation = bool (CAsyncAPIBase::*)(const std::wstring&, std::wstring&);

  CAsyncRequestItem() = default;
  CAsyncRequestItem(CAsyncAPIBase* t, Operation op, std::wstring k, std::wstring c)
      : target(t), operation(op), key(std::move(k)), className(std::move(c)) {}
  void Reset() { *this = CAsyncRequestItem(); }
  bool Run(std::wstring& value) const { return target && operation && (target->*operation)(key, value); }

  CAsyncAPIBase* target = nullptr;
  Operation operation = nullptr;
  std::wstring key;
  std::wstring className;
};
