/*
 * A creator in the class table takes precedence over an in-process COM class of the same id, and
 * its result is returned unchanged.
 */
#include "boot/PlatformCore.h"

#include "boot/ClassTable.h"

namespace nvcommon {

STDMETHODIMP PlatformCore::CreateObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (PFNNVCLASSCREATOR creator = ClassTable::Instance().Find(clsid))
    return creator(iid, object);
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

}  // namespace nvcommon
