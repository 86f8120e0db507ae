#pragma once
// Boot and exit of the UI engine, its platform core, and the process hooks around them.
//
// Boot, as the client and the updater run it on their UI thread (which they first declare as main and logic
// thread with Util::Misc::SetMainAndLogicThreadId):
//   1. the core center: class CLSID_NVCoreCenter of "Common.dll" (DllGetClassObject of libCommon.so, e.g.
//      through win::GetClassObjectFromFile), interface INVCoreCenter. One object per process: every creation
//      gives the same object;
//   2. InitPlatform(package path): opens the UI package (a zip, "Vocora.tpc"), checks its directory, mounts
//      "platformxtml:" (its folder "xtml/") and "platformres:" ("res/") on it and, unless mounted already,
//      "sysroot:" on the package's folder, and makes the platform core (package string "platform");
//   3. the caller may replace "sysroot:" (FS::RemoveFileSystem, then FS::AddFileSystem);
//   4. InitPlatformFileSystem: mounts "OSRoot:" and "UserSysWinTemp:";
//   5. InitPlatformI18NConfig: reads the string table "strings/platform.xml" of the package;
//   6. InitPlatformCoreConfig: readies the timer service on the logic thread (which must be declared);
//   7. InitPlatformHBConfig: starts the element engine (the module registered as "HB", when one is);
//   8. SetCustomObjectFactory: the function that the element engine uses to make objects named by class id in
//      a layout (the callers install Util::Core::CreateObject).
// A step that fails returns a failing HRESULT, sets the last error (ERROR_FILE_NOT_FOUND: no package;
// ERROR_FILE_CORRUPT: a broken package or string table; ERROR_INVALID_THREAD_ID: no logic thread;
// ERROR_ALREADY_INITIALIZED: booted already; others as the step met them) and leaves a text saying why in
// Util::Boot::GetLastBootError; the engine stays as the earlier steps left it.
//
// Exit, after the main loop: Util::Misc::OnExitCoreCenter (element engine stopped, platform core dropped),
// Util::Misc::OnExitWinMain (timers, idle and asynchronous callbacks released, the timer window destroyed),
// Util::Misc::OnUninitCom (unused COM libraries freed), then INVCoreCenter::Shutdown (storages unmounted) and
// Release. Each step may run alone and twice; after Shutdown the process may boot again.
//
// Threads: boot and exit run on the logic thread; GetPlatformCore and the core's members may be called from
// any thread.
#include <win/com.h>

#ifndef ERROR_FILE_CORRUPT
#define ERROR_FILE_CORRUPT 1392L
#endif
#ifndef ERROR_ALREADY_INITIALIZED
#define ERROR_ALREADY_INITIALIZED 1247L
#endif

// Makes an object of a class with an interface; nonzero when *object holds one reference.
typedef BOOL (*PFNNVCREATEOBJECT)(REFCLSID clsid, REFIID iid, void** object);
// A class the engine makes by itself (registered with Util::Core::RegisterObjectClass).
typedef HRESULT (*PFNNVCLASSCREATOR)(REFIID iid, void** object);
// Start and stop of an engine module (the element engine registers itself as "HB").
struct INVCore;
typedef HRESULT (*PFNNVMODULEINIT)(INVCore* core);
typedef void (*PFNNVMODULEEXIT)();

// The platform core: makes engine objects and names the UI package.
struct INVCore : public IUnknown {
  // The classes registered with Util::Core::RegisterObjectClass first, then in-process servers registered under
  // HKEY_CLASSES_ROOT\CLSID (CoCreateInstance; the thread must have COM initialised).
  STDMETHOD(CreateObject)(REFCLSID clsid, REFIID iid, void** object) = 0;
  // The package string of layout references without a prefix: "platform". Owned by the core.
  STDMETHOD_(LPCWSTR, GetPackageString)() = 0;
  // The factory installed by the boot (null until then).
  STDMETHOD_(PFNNVCREATEOBJECT, GetCustomObjectFactory)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVCore, "{30C4F65F-A9BA-426E-A18A-2A3845DEC3E2}")

struct INVCoreCenter : public IUnknown {
  STDMETHOD(InitPlatform)(LPCWSTR packagePath) = 0;
  STDMETHOD(InitPlatformFileSystem)() = 0;
  STDMETHOD(InitPlatformI18NConfig)() = 0;
  STDMETHOD(InitPlatformCoreConfig)() = 0;
  STDMETHOD(InitPlatformHBConfig)() = 0;
  STDMETHOD(SetCustomObjectFactory)(PFNNVCREATEOBJECT factory) = 0;
  // E_FAIL before InitPlatform.
  STDMETHOD(GetPlatformCore)(INVCore** core) = 0;
  // Undoes the boot (the exit hooks included); S_FALSE when not booted.
  STDMETHOD(Shutdown)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVCoreCenter, "{65A51D9F-1A1F-40D4-932A-43BE5FF86E39}")

inline constexpr GUID CLSID_NVCoreCenter = win::GuidFromLiteral("{2289D8B7-C29A-47AE-9A7E-7B784E502B30}");

namespace Util::Boot {

// Why the last boot step failed (empty after a step that worked). Valid until the next step.
LPCWSTR GetLastBootError();
// The extraction cache of FS::ConvertToPureFile: <folder>/RDOCache/<key>/ (made when missing). FALSE when the
// folder is empty or cannot be made.
BOOL InitRDOCache(LPCWSTR folder, DWORD key);
void UnInitRDOCache();
// Registers a module that InitPlatformHBConfig starts and OnExitCoreCenter stops (a second registration of the
// name replaces the first). Any thread, also from a library's static initialisation.
void RegisterEngineModule(LPCWSTR name, PFNNVMODULEINIT init, PFNNVMODULEEXIT exit);

}  // namespace Util::Boot

namespace Util::Core {

// The platform core with one reference; E_FAIL (and *core null) when the engine is not booted.
HRESULT GetPlatformCore(INVCore** core);
// Classes the engine makes without the registry (the element kinds); a second registration replaces the first.
void RegisterObjectClass(REFCLSID clsid, PFNNVCLASSCREATOR creator);
void UnregisterObjectClass(REFCLSID clsid);

}  // namespace Util::Core

namespace Util::Misc {

// Declares the process's main thread and the engine's logic thread (0: the main thread is the logic thread).
// Called on the logic thread, it also readies the timer service there.
void SetMainAndLogicThreadId(DWORD mainThreadId, DWORD logicThreadId);
void GetMainAndLogicThreadId(DWORD* mainThreadId, DWORD* logicThreadId);
void OnExitCoreCenter();
void OnExitWinMain();
void OnUninitCom();
// Drops every pending timer, idle and asynchronous callback without running it (the logic thread is gone).
void ClearDeadQueue();

}  // namespace Util::Misc

#include <Common/NVAssert.h>

namespace Util::Core {

// Makes an object through the platform core: nonzero when *object holds one reference. Without a booted
// engine it reports the assertion and gives 0.
inline BOOL CreateObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr)
    return FALSE;
  *object = nullptr;
  INVCore* core = nullptr;
  if (FAILED(GetPlatformCore(&core)) || core == nullptr) {
    NVAssert(L"!\"CreateObject时Util::Core::GetCurrentCore失败.\"", L"Common/Include/UtilCore", 106);
    return FALSE;
  }
  HRESULT hr = core->CreateObject(clsid, iid, object);
  core->Release();
  return SUCCEEDED(hr) && *object != nullptr;
}

}  // namespace Util::Core
