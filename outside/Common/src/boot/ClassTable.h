#pragma once
// The classes the engine makes without the registry (Util::Core::RegisterObjectClass). Any thread.
#include <Common/Boot.h>
#include <string.h>

#include <map>
#include <mutex>

namespace nvcommon {

class ClassTable {
 public:
  static ClassTable& Instance();
  void Register(REFCLSID clsid, PFNNVCLASSCREATOR creator);
  void Unregister(REFCLSID clsid);
  PFNNVCLASSCREATOR Find(REFCLSID clsid) const;

 private:
  struct Less {
    bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
  };
  mutable std::mutex lock_;
  std::map<GUID, PFNNVCLASSCREATOR, Less> classes_;
};

}  // namespace nvcommon
