/*
 * Asks the status manager for one "PcConfig" value on each call, keeping no copy; a failure and an
 * empty stored value look the same.
 */
#include "PcConfig.h"

#include <CantixCommon/StrConv.h>
#include <HBHost/GlobalCommonClass.h>
#include <HBHost/IStatusMgrHost.h>

#include <string>

CStringW CPcConfig::Get(const char* key) {
  auto* mgr =
      static_cast<IStatusMgrHost*>(GlobalCommonClass::GetInstance()->GetGlobalClass(GlobalCommonClass::kStatusMgr));
  if (!mgr)
    return CStringW();
  std::string value;
  if (FAILED(mgr->get_ConfigValue("PcConfig", key, &value)))
    return CStringW();
  return ZL::a2t(value);
}
