/*
 * Measures the lifetime of an object: the constructor takes the tick count and the destructor logs
 * the name and elapsed milliseconds at debug level, so a local variable times its enclosing scope.
 */
#include <CantixCommon/CObserveTime.h>

#include <CantixCommon/Log.h>
#include <win/text.h>
#include <win/thread.h>

CObserveTime::CObserveTime(CStringW name) : m_dwStart(GetTickCount()), m_strName(std::move(name)) {}

std::string CObserveTime::ComposeLine() const {
  DWORD elapsed = GetTickCount() - m_dwStart;  // unsigned: survives the 49.7-day wrap
  std::wstring line = win::FormatW(L"funcName=[%s],costTime=[%d ms]\n", m_strName.GetString(),
                                   static_cast<int>(elapsed));
  return win::WideToUtf8(line);
}

CObserveTime::~CObserveTime() {
  std::wstring line = win::Utf8ToWide(ComposeLine());
  melodex::WriteLog(melodex::kLogDebug, L"%s", line.c_str());
}
