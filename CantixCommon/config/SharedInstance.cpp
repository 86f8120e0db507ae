/*
 * Makes the library's objects by name and keeps one shared object per name. CreateInstance makes
 * or acquires an object and hands it to the caller, who must release it. GetSharedInstance goes
 * through g_registry first and calls CreateInstance only for a name not yet there; that reference
 * belongs to the registry until ReleaseSharedInstance gives it back. Objects travel as void*, so
 * each must be cast back to the very interface it was stored as.
 */
#include <CantixCommon/CMACReader.h>
#include <CantixCommon/IFSFactory.h>
#include <CantixCommon/SharedInstance.h>
#include <win/text.h>

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "channel/CProcessCallee.h"
#include "channel/CProcessCaller.h"
#include "channel/CProcessHost.h"
#include "config/CConfigInfo.h"
#include "config/CMemoryFS.h"
#include "config/ModuleObjects.h"

namespace {

class CFSFactory : public IFSFactory {
 public:
  long Release() override {
    // The count is taken before the delete and returned from a local, since no member may be used
    // afterwards.
    const long count = melodex::factory::ReleaseModuleObject();
    delete this;
    return count;
  }
  HMODULE GetModuleInstance() override { return melodex::factory::ThisModule(); }
  IAbstractFS* GetMemoryFS() override { return CMemoryFS::Acquire(); }
};

template <class Object, class Interface>
Interface* NewObject() {
  // Converting to the interface here matters, because the result becomes a void* and is later cast
  // back to Interface. Only an object that was really made is counted.
  Interface* object = new (std::nothrow) Object;
  if (object)
    melodex::factory::AddModuleObject();
  return object;
}

IConfigInfo* NewStore(const wchar_t* file) {
  IConfigInfo* store = new (std::nothrow) CConfigInfo(file);
  if (store)
    melodex::factory::AddModuleObject();
  return store;
}

// Names that differ only in case are neither less nor greater, so the map treats them as one key.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return _stricmp(a.c_str(), b.c_str()) < 0; }
};

// Names compare without case: two names for one store file would be two stores that lose each other's updates.
std::recursive_mutex g_registryLock;
std::map<std::string, void*, NoCase> g_registry;


}  // namespace

namespace melodex {

void* CreateInstance(const char* name) {
  if (!name)
    return nullptr;
  auto is = [name](const char* known) { return _stricmp(name, known) == 0; };
  if (is("FSFactory")) {
    IFSFactory* factory = new (std::nothrow) CFSFactory;
    if (factory)
      factory::AddModuleObject();
    return factory;
  }
  // Acquire raises the module count itself, so nothing is added here, and repeated calls share one
  // object.
  if (is("MemoryFS"))
    return static_cast<IAbstractFS*>(CMemoryFS::Acquire());
  // The store names differ only in their file. Each call makes a separate store, so callers who
  // must share one go through GetSharedInstance.
  if (is("ConfigInfo"))
    return NewStore(L"ConfigInfo2.dat");
  if (is("ConfigInfo_WebAssist"))
    return NewStore(L"WebAssist.dat");
  if (is("ConfigInfo_ListOSF"))
    return NewStore(L"listOSF.dat");
  if (is("ErrorReport"))
    return NewStore(L"ErrorMsg.dat");
  if (is("SetCookie"))
    return NewStore(L"SetCookie.dat");
  if (is("ProcessCaller"))
    return NewObject<CProcessCaller, IProcessCaller>();
  if (is("ProcessCallee"))
    return NewObject<CProcessCallee, IProcessCallee>();
  if (is("ProcessHost"))
    return NewObject<CProcessHost, IProcessHost>();
  if (is("MACReader"))
    return static_cast<IMACReader*>(CMACReader::Acquire());
  return nullptr;
}

void* GetSharedInstance(const char* name) {
  if (!name)
    return nullptr;
  // Held across the creation, so two threads asking for one new name end with one object.
  std::lock_guard<std::recursive_mutex> hold(g_registryLock);
  auto it = g_registry.find(name);
  if (it != g_registry.end())
    return it->second;
  void* object = CreateInstance(name);
  // A null result is not stored, so a failed creation is tried again on the next call.
  if (object)
    g_registry[name] = object;
  return object;
}

void ReleaseSharedInstance() {
  std::lock_guard<std::recursive_mutex> hold(g_registryLock);
  // Every entry is some factory object; its first operation is Release.
  for (auto& [name, object] : g_registry) {
    // These casts mirror the interfaces in CreateInstance. A new name there with another interface
    // needs its own branch here, or it would be released as an IConfigInfo.
    if (_stricmp(name.c_str(), "MemoryFS") == 0)
      static_cast<IAbstractFS*>(object)->Release();
    else if (_stricmp(name.c_str(), "FSFactory") == 0)
      static_cast<IFSFactory*>(object)->Release();
    else if (_stricmp(name.c_str(), "ProcessCaller") == 0)
      static_cast<IProcessCaller*>(object)->Release();
    else if (_stricmp(name.c_str(), "ProcessCallee") == 0)
      static_cast<IProcessCallee*>(object)->Release();
    else if (_stricmp(name.c_str(), "ProcessHost") == 0)
      static_cast<IProcessHost*>(object)->Release();
    else if (_stricmp(name.c_str(), "MACReader") == 0)
      static_cast<IMACReader*>(object)->Release();
    else
      static_cast<IConfigInfo*>(object)->Release();
  }
  // Pointers handed out earlier must not be used after this; the next request for a name makes a
  // new object.
  g_registry.clear();
}

int IsShareInstanceExit(const char* name) {
  if (!name)
    return 0;
  std::lock_guard<std::recursive_mutex> hold(g_registryLock);
  // Only looks the name up, in any case, and never creates the object.
  return g_registry.count(name) ? 1 : 0;
}

// The cast is valid because this name is stored as an IConfigInfo pointer. The caller must not
// release the result, as the registry holds the reference.
IConfigInfo* GetSharedInstance_ConfigInfo() { return static_cast<IConfigInfo*>(GetSharedInstance("ConfigInfo")); }
IConfigInfo* GetSharedInstance_ErrorReport() { return static_cast<IConfigInfo*>(GetSharedInstance("ErrorReport")); }

}  // namespace melodex
