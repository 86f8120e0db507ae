#pragma once
// The native-module loader and the records that cross the border between it and every framework module.
//
// A module is a plain Lua C module (it exports luaopen_<name>) or a framework module that exports
// orbRegisterHostFuncs, orbRegisterModuleFuncs, orbLoad and orbUnload and reaches the scripts only through the
// RuntimeHost table it is given. Modules are loaded once and never unloaded. Everything runs on the thread that
// owns the script context. This header is plain C so that modules built anywhere can include it.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct RuntimeObject;
struct RuntimeClass;

// A text interned in the script context; one handle per text.
typedef void* LuaString;

enum RuntimeVariantType {
  RuntimeVariantVoid = 0,
  RuntimeVariantNull = 1,
  RuntimeVariantBool = 2,
  RuntimeVariantInt32 = 3,
  RuntimeVariantDouble = 4,
  RuntimeVariantString = 5,
  RuntimeVariantObject = 6,
};

// 16 bytes: the type, four unused bytes, the value at offset 8.
typedef struct RuntimeVariant {
  int32_t type;
  int32_t unused;
  union {
    double doubleValue;
    int32_t boolValue;
    int32_t intValue;
    LuaString stringValue;
    struct RuntimeObject* objectValue;
  } value;
} RuntimeVariant;

// An object handle: its class, the bridge's private record and the count of its references (1 at creation; it
// is destroyed when the count falls to 0).
typedef struct RuntimeObject {
  struct RuntimeClass* rtclass;
  void* bridge;
  int32_t refCount;
} RuntimeObject;

// A class of objects; every function returns nonzero for success. Empty slots of a module's class are filled
// with functions that report that they are not implemented.
typedef struct RuntimeClass {
  const char* name;
  int (*HasProperty)(RuntimeObject* object, RuntimeVariant* key, int* answer);
  int (*HasMethod)(RuntimeObject* object, RuntimeVariant* key, int* answer);
  int (*GetProperty)(RuntimeObject* object, RuntimeVariant* key, RuntimeVariant* value);
  int (*SetProperty)(RuntimeObject* object, RuntimeVariant* key, RuntimeVariant* value);
  int (*InvokeDefault)(RuntimeObject* object, RuntimeVariant* args, int count, RuntimeVariant* result);
  int (*Invoke)(RuntimeObject* object, RuntimeVariant* name, RuntimeVariant* args, int count,
                RuntimeVariant* result);
  int (*Destruct)(RuntimeObject* object);
} RuntimeClass;

// What a module may do with the script context. Variants the host gives to a module carry their own
// references (a LuaString use, an object reference), which the module gives back with DeleteLuaString or
// ReleaseObject; variants a module hands to the host stay the module's.
typedef struct RuntimeHost {
  int (*HasProperty)(RuntimeObject* object, RuntimeVariant* key, int* answer);
  int (*HasMethod)(RuntimeObject* object, RuntimeVariant* key, int* answer);
  int (*GetProperty)(RuntimeObject* object, RuntimeVariant* key, RuntimeVariant* value);
  int (*SetProperty)(RuntimeObject* object, RuntimeVariant* key, RuntimeVariant* value);
  int (*InvokeDefault)(RuntimeObject* object, RuntimeVariant* args, int count, RuntimeVariant* result);
  int (*Invoke)(RuntimeObject* object, RuntimeVariant* name, RuntimeVariant* args, int count,
                RuntimeVariant* result);
  int (*IsUserObject)(RuntimeObject* object, int* answer);
  int (*GetUserObjectData)(RuntimeObject* object, void** data);
  int (*GetClassName)(RuntimeObject* object, const char** name);
  int (*CreateLuaObject)(void* data, RuntimeClass* rtclass, RuntimeObject** object);
  int (*RetainObject)(RuntimeObject* object);
  int (*ReleaseObject)(RuntimeObject* object);
  int (*RegisterObject)(LuaString name, RuntimeObject* object);
  int (*UnregisterObject)(LuaString name, RuntimeObject* object);
  int (*ReportError)(const char* text, int raise);
  int (*CreateTable)(RuntimeObject** object);
  int (*IsTable)(RuntimeObject* object, int* answer);
  int (*GetTableLength)(RuntimeObject* object, int* length);
  int (*GetTableActualLength)(RuntimeObject* object, int* length);
  int (*Enumerate)(RuntimeObject* object, RuntimeVariant* key, RuntimeVariant* nextKey, RuntimeVariant* value);
  int (*EnumerateAll)(RuntimeObject* object, int count, RuntimeVariant* keys, RuntimeVariant* values);
  int (*IsFunction)(RuntimeObject* object, int* answer);
  int (*NewLuaString)(const char* text, LuaString* handle);
  int (*NewLuaStrings)(const char** texts, int count, LuaString* handles);
  int (*GetLuaString)(LuaString handle, const char** text);
  int (*DeleteLuaString)(LuaString handle);
  int (*DeleteLuaStrings)(LuaString* handles, int count);
} RuntimeHost;

// The entry points of a framework module.
typedef int (*orbRegisterHostFuncsProc)(RuntimeHost* host);
typedef int (*orbLoadProc)(void);
typedef int (*orbUnloadProc)(void);

// Takes the script context, stores the module folder ("/" appended when it ends in neither "/" nor "\") and
// installs the global require(name), which loads folder + name + ".dll". Gives 1.
int orbModuleInit(const char* folder);
// Loads a module by the host's path as it is. 1 loaded (or loaded before), 0 failed (reported).
int orbModuleRequire(const char* path);
// Calls orbUnload of every framework module in name order and forgets them all. Gives 1.
int orbModuleShutdown(void);

#ifdef __cplusplus
}
#endif
