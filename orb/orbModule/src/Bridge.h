#pragma once
// Internal: what the host table, the Lua-value bridges and the module objects share.
#include <orbModule/orbModule.h>

#include <string>

struct lua_State;

namespace orbmodule {

// The script context the bridges work on; null once it is closed.
lua_State* HostState();
void StoreHostState(lua_State* L);
RuntimeHost* HostTable();
// True while a function called from Lua runs on L: only then may an error be raised.
bool InLuaCall(lua_State* L);

// Reports through orbDoError; gives 0 so that callers can `return Report(...)`.
int Report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The class records of Lua values seen as objects.
extern RuntimeClass g_defaultClass;  // LuaObj
extern RuntimeClass g_functionClass;  // LuaFunction
extern RuntimeClass g_tableClass;     // LuaTable
bool IsValueClass(const RuntimeClass* rtclass);
// Fills the empty slots 1-7 of a module's class from the default record.
void FillClass(RuntimeClass* rtclass);

// Bridge record of a Lua value: a registry reference.
struct ValueRecord {
  int ref;
};
// Bridge record of a module object.
struct UserObjRecord {
  long long weakKey;  // 0 until the first push
  RuntimeObject* handle;
  void* data;
};

// Whether the slot can be read into a variant: anything but a full userdata that is no module object.
bool Readable(lua_State* L, int index);
// Reads a stack slot into a variant that carries its own references. A slot that is not readable gives type 1
// with a report, or raises when mayRaise (the caller then holds nothing that would leak).
void ReadVariant(lua_State* L, int index, RuntimeVariant* out, bool mayRaise);
// Pushes exactly one value: the variant's, or nil when it has none that can be pushed (after the report).
void PushVariant(lua_State* L, const RuntimeVariant* value);
// Gives back the references a variant carries and makes it void.
void ReleaseVariant(RuntimeVariant* value);
// Pushes the Lua value of an object (nil after a report when it has none).
void PushObjectValue(lua_State* L, RuntimeObject* object);
// A new object of a Lua-value class for the value at index (count 1).
RuntimeObject* NewValueObject(lua_State* L, int index, RuntimeClass* rtclass);

// Module objects: the host table's entries of their own.
int HostIsUserObject(RuntimeObject* o, int* answer);
int HostGetUserObjectData(RuntimeObject* o, void** data);
int HostCreateLuaObject(void* data, RuntimeClass* rtclass, RuntimeObject** out);
bool IsUserObjectClass(const RuntimeClass* rtclass);
void PushUserObject(lua_State* L, RuntimeObject* object);
// The handle held by a module object's userdata at index, or null.
RuntimeObject* ToUserObject(lua_State* L, int index);

// Strings.
int NewLuaString(const char* text, LuaString* handle);
int DeleteLuaString(LuaString handle);
int GetLuaString(LuaString handle, const char** text);
// Pushes the handle's text; false (nothing pushed) after a report when the table does not hold it.
bool PushLuaString(lua_State* L, LuaString handle);

}  // namespace orbmodule
