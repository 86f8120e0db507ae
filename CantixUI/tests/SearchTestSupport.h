#pragma once
// Test support of the search box: the settings store it keeps its history in, and that history as stored.
#include <CantixCommon/IConfigInfo.h>
#include <CantixCommon/SharedInstance.h>

#include <string>

#include "windows/SearchBox.h"

namespace searchtest {

inline IConfigInfo* Store() {
  return static_cast<IConfigInfo*>(melodex::GetSharedInstance("ConfigInfo"));
}

// "<none>" when no history is stored.
inline std::wstring StoredHistory() {
  wchar_t* value = nullptr;
  if (!Store()->GetString(CSearchBox::kHistoryDomain, CSearchBox::kHistoryKey, &value) || !value)
    return L"<none>";
  std::wstring text = value;
  Store()->FreeString(value);
  return text;
}

}  // namespace searchtest
