/*
 * Maps a numeric interface type to the shared wrapper object for one library and returns it as an
 * untyped pointer. An unknown number is logged, asserted on and answered with null.
 */
#include <CantixCommon/PlatformSdkWrapper.h>

#include <CantixCommon/Log.h>

#include "log/LogAssert.h"
#include "platformsdkwrapper/Wrappers.h"

namespace melodex {

// The pointer is converted to IInstancePlatFormSdk before it becomes void, so the caller must cast
// it back to that same type first. A request served by WrapperSingleton adds a use and a module
// object, which the wrapper's Release gives back.
void* CreatePltfrmSdkItf(PlatformSdkType type) {
  using namespace sdk;
  switch (static_cast<int>(type)) {
    case 0:
      return static_cast<IInstancePlatFormSdk*>(CVersionDll::GetInstance());
    case 1:
      return static_cast<IInstancePlatFormSdk*>(CMSImg32Dll::GetInstance());
    case 2:
      return static_cast<IInstancePlatFormSdk*>(CComctl32Dll::GetInstance());
    case 3:
      return static_cast<IInstancePlatFormSdk*>(CIpHlpApiDll::GetInstance());
    case 4:
      return static_cast<IInstancePlatFormSdk*>(CWINMMDll::GetInstance());
    case 5:
      return static_cast<IInstancePlatFormSdk*>(CWININETDll::GetInstance());
    case 6:
      return static_cast<IInstancePlatFormSdk*>(CFaultTrapDll::GetInstance());
    case 7:
      return static_cast<IInstancePlatFormSdk*>(CPsApiDll::GetInstance());
    case 8:
      return static_cast<IInstancePlatFormSdk*>(COrbIOStubDll::GetInstance());
    case 9:
      return static_cast<IInstancePlatFormSdk*>(CJgImageDll::GetInstance());
    case 10:
      return static_cast<IInstancePlatFormSdk*>(CSetupApiDll::GetInstance());
    case 11:
      return static_cast<IInstancePlatFormSdk*>(CCfgMgr32Dll::GetInstance());
    case 13:
      return static_cast<IInstancePlatFormSdk*>(CShlwapiDll::GetInstance());
    // The numbers run from 0 to 13 with 12 unassigned, so 12 ends up here too.
    default:
      WriteLog(kLogError, L"CreatePltfrmSdkItfOwn(), error eType = %d", static_cast<int>(type));
      LogAssert(L"PlatformSdkWrapper", __LINE__, L"FALSE");
      return nullptr;
  }
}

}  // namespace melodex
