/*
 * Maps class ids to creator functions under one lock, and the Util::Core functions forward to the
 * single table, where PlatformCore::CreateObject looks before it turns to COM.
 */
#include "boot/ClassTable.h"

#include <string.h>

namespace nvcommon {

ClassTable& ClassTable::Instance() {
  static ClassTable* t = new ClassTable;  // libraries register from their static initialisation
  return *t;
}

void ClassTable::Register(REFCLSID clsid, PFNNVCLASSCREATOR creator) {
  std::lock_guard<std::mutex> g(lock_);
  // A null creator removes the entry, just as Unregister does; a second registration of the same
  // id replaces the first.
  if (creator)
    classes_[clsid] = creator;
  else
    classes_.erase(clsid);
}

void ClassTable::Unregister(REFCLSID clsid) {
  std::lock_guard<std::mutex> g(lock_);
  classes_.erase(clsid);
}

PFNNVCLASSCREATOR ClassTable::Find(REFCLSID clsid) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = classes_.find(clsid);
  return it == classes_.end() ? nullptr : it->second;
}

}  // namespace nvcommon

namespace Util::Core {

void RegisterObjectClass(REFCLSID clsid, PFNNVCLASSCREATOR creator) {
  nvcommon::ClassTable::Instance().Register(clsid, creator);
}

void UnregisterObjectClass(REFCLSID clsid) {
  nvcommon::ClassTable::Instance().Unregister(clsid);
}

}  // namespace Util::Core
