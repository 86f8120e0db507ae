#include "Record/RecordWindowSupport.h"

#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

namespace record {

IStatusMgrHost* TakeStatusMgr() {
  GlobalCommonClass* registry = GlobalCommonClass::GetInstance();
  registry->GetLock().Lock();
  auto* manager = static_cast<IStatusMgrHost*>(registry->FindGlobalClass(GlobalCommonClass::kStatusMgr));
  if (!manager && CreateStatusMgrHost(&manager) && manager)
    registry->SetGlobalClass(GlobalCommonClass::kStatusMgr, manager);
  registry->GetLock().Unlock();
  return manager;
}

std::wstring ElementName(IHBElement* element) {
  if (!element)
    return {};
  CComBSTR name;
  element->get_Name(&name);
  return name.m_str ? std::wstring(name.m_str) : std::wstring();
}

void LogAssert(const wchar_t* file, int line, const wchar_t* operation) {
  hbwrapper::LogAssert(file, line, operation);
}

int IsChecked(IHBCheckButton* button) {
  BOOL checked = FALSE;
  if (button)
    button->get_Checked(&checked);
  return checked ? 1 : 0;
}

void SetChecked(IHBCheckButton* button, int checked) {
  if (button)
    button->put_Checked(checked ? TRUE : FALSE);
}

}  // namespace record
