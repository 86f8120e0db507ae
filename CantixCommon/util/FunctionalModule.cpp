/*
 * Treats an optional feature as on when a file with its name and the ending .ini exists in the
 * program folder, and keeps the first answer per name, so a file added or removed later changes
 * nothing for that instance.
 */
#include <CantixCommon/FunctionalModule.h>

#include <win/shell.h>

BOOL FunctionalModule::IsDirectLoadLocalZrcFile() {
  return GetInstance().IsAvailable(L"loadlocalzrc");
}

FunctionalModule& FunctionalModule::GetInstance() {
  static FunctionalModule instance;
  return instance;
}

BOOL FunctionalModule::IsAvailable(const CStringW& name) {
  std::wstring key = static_cast<const wchar_t*>(name);
  auto it = m_switches.find(key);
  if (it != m_switches.end())
    return it->second;
  std::wstring marker = win::Utf8ToWide(win::ProgramDir()) + L"/" + key + L".ini";
  BOOL on = PathFileExistsW(marker.c_str());
  m_switches[key] = on;
  return on;
}
