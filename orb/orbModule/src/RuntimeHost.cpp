// The RuntimeHost table, variants, the string table and the Lua values seen as objects (LuaObj, LuaFunction,
// LuaTable). Every operation leaves the Lua stack as it found it.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include <lua.hpp>
#include <orbScript/orbScript.h>

#include "Bridge.h"

// Native modules are handed the host table and share these structs as raw memory, so a size or
// offset that shifts must stop the build here.
static_assert(sizeof(RuntimeVariant) == 16 && offsetof(RuntimeVariant, value) == 8, "variant layout");
static_assert(sizeof(RuntimeClass) == 8 * sizeof(void*), "eight class slots");
static_assert(sizeof(RuntimeHost) == 27 * sizeof(void*), "27 host functions");

namespace orbmodule {
namespace {

// HostState refuses a context that differs from this one; null means that the current context is
// accepted as it is.
lua_State* g_stored = nullptr;

const char kStringTable[] = "__stringtable";

unsigned long long Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Restores the stack top on every way out.
class StackGuard {
 public:
  // A null state is accepted, so callers can place the guard before they check the state.
  explicit StackGuard(lua_State* L) : L_(L), top_(L ? lua_gettop(L) : 0) {}
  // Runs after the return expression is evaluated, so error text still on the stack has been
  // formatted by Report before it is dropped.
  ~StackGuard() {
    if (L_)
      lua_settop(L_, top_);
  }

 private:
  lua_State* L_;
  int top_;
};

// t[k] with metamethods, in a protected call: (t, k) -> value.
int GetField(lua_State* L) {
  // Runs inside lua_pcall, so an error raised by a metamethod comes back to Protected as a status.
  lua_gettable(L, 1);
  return 1;
}
// t[k] = v with metamethods: (t, k, v).
int SetField(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}
// next(t, k): (t, k) -> k, v or nothing.
int NextPair(lua_State* L) {
  // lua_next raises when k is not a key of t, which is why this step goes through Protected.
  return lua_next(L, 1) ? 2 : 0;
}

// Runs fn over the top nargs values; false after reporting the error text.
bool Protected(lua_State* L, lua_CFunction fn, int nargs, int nresults) {
  lua_pushcfunction(L, fn);
  // Moves fn below its arguments: with nargs 2 the stack t, k, fn becomes fn, t, k, the order
  // lua_pcall expects.
  lua_insert(L, -(nargs + 1));
  // A failed lua_pcall has already taken fn and its arguments and left one error object, so a
  // single pop is enough.
  if (lua_pcall(L, nargs, nresults, 0) != LUA_OK) {
    const char* text = lua_tostring(L, -1);
    Report("%s", text ? text : "(error object is not a string)");
    lua_pop(L, 1);
    return false;
  }
  return true;
}

// The value classes carry a null name, so the name for reports comes from the address of the
// record. A null or foreign class also gives "LuaObj".
const char* ValueClassName(const RuntimeClass* rtclass) {
  if (rtclass == &g_functionClass)
    return "LuaFunction";
  if (rtclass == &g_tableClass)
    return "LuaTable";
  return "LuaObj";
}

// --- the default record: every slot reports that it is not implemented

int DefaultHasProperty(RuntimeObject* o, RuntimeVariant*, int*) {
  // Report returns 0, so a slot left at its default also fails the call.
  return Report("LuaObj.HasProperty:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
int DefaultHasMethod(RuntimeObject* o, RuntimeVariant*, int*) {
  return Report("LuaObj.HasMethod:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
int DefaultGetProperty(RuntimeObject* o, RuntimeVariant*, RuntimeVariant*) {
  return Report("LuaObj.GetProperty:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
int DefaultSetProperty(RuntimeObject* o, RuntimeVariant*, RuntimeVariant*) {
  return Report("LuaObj.SetProperty:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
int DefaultInvokeDefault(RuntimeObject* o, RuntimeVariant*, int, RuntimeVariant*) {
  return Report("LuaObj.InvokeDefault:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
int DefaultInvoke(RuntimeObject* o, RuntimeVariant*, RuntimeVariant*, int, RuntimeVariant*) {
  return Report("LuaObj.Invoke:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
int DefaultDestruct(RuntimeObject* o) {
  return Report("LuaObj.Destruct:not implement:0x%llx", Address(o ? o->rtclass : nullptr));
}
// HostReleaseObject frees the registry reference and the record after this slot has run, so
// functions and tables have nothing to do here.
int NothingToDestruct(RuntimeObject*) { return 1; }

// Pushes the object's value for a bridge slot and checks that it is a table; false after the report.
bool PushTable(lua_State* L, RuntimeObject* o, const char* slot, const char* expectSlot) {
  // The table methods leave the null-state check to this line.
  if (!L || !o || !o->bridge) {
    Report("LuaTable.%s:arguments exists nullptr", slot);
    return false;
  }
  PushObjectValue(L, o);
  // On a mismatch the value stays on the stack; the caller's StackGuard removes it.
  if (!lua_istable(L, -1)) {
    Report("LuaTable.%s:expect table, got %s.", expectSlot, luaL_typename(L, -1));
    return false;
  }
  return true;
}

// --- LuaFunction

int FunctionInvokeDefault(RuntimeObject* o, RuntimeVariant* args, int count, RuntimeVariant* result);

// Calls the function on top of the stack with the arguments; the result goes to *result.
int CallTop(lua_State* L, RuntimeVariant* args, int count, RuntimeVariant* result) {
  // A string argument takes two slots for a moment in PushLuaString, so 3 such arguments can need
  // 4 slots, and 5 are asked for. lua_checkstack returns 0 instead of raising when the stack
  // cannot grow.
  if (!lua_checkstack(L, count + 2))
    return Report("RuntimeHost.Call:stack overflow (%d arguments)", count);
  for (int i = 0; i < count; ++i)
    PushVariant(L, &args[i]);
  // One result is asked for: extra ones are dropped and a missing one becomes nil, so index -1
  // holds a value either way.
  if (lua_pcall(L, count, 1, 0) != LUA_OK) {
    const char* text = lua_tostring(L, -1);
    return Report("%s", text ? text : "(error object is not a string)");
  }
  if (result)
    ReadVariant(L, -1, result, InLuaCall(L));
  return 1;
}

int FunctionInvokeDefault(RuntimeObject* o, RuntimeVariant* args, int count, RuntimeVariant* result) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!L || !o || !o->bridge || (!args && count > 0))
    return Report("RuntimeHost.InvokeDefault:arguments exist nullptr.");
  PushObjectValue(L, o);
  // Tests the type itself, so a table with a __call metamethod is refused.
  if (!lua_isfunction(L, -1))
    return Report("LuaFunction.InvokeDefault:call a '%s'.", luaL_typename(L, -1));
  return CallTop(L, args, count, result);
}

// --- LuaTable

int TableHasProperty(RuntimeObject* o, RuntimeVariant* key, int* answer) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!key || !answer)
    return Report("LuaTable.HasProperty:arguments exists nullptr");
  if (!PushTable(L, o, "HasProperty", "HasProperty"))
    return 0;
  PushVariant(L, key);
  // The lookup honours __index, so an inherited field counts as present. So does a field holding
  // false, since the test is for nil alone.
  if (!Protected(L, GetField, 2, 1))
    return 0;
  *answer = !lua_isnil(L, -1);
  return 1;
}

int TableHasMethod(RuntimeObject* o, RuntimeVariant* key, int* answer) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!key || !answer)
    return Report("LuaTable.HasMethod:arguments exists nullptr");
  if (!PushTable(L, o, "HasMethod", "HasMethod"))
    return 0;
  PushVariant(L, key);
  // A field holding a callable table answers 0, in line with TableInvoke, which refuses to call
  // one.
  if (!Protected(L, GetField, 2, 1))
    return 0;
  *answer = lua_isfunction(L, -1);
  return 1;
}

int TableGetProperty(RuntimeObject* o, RuntimeVariant* key, RuntimeVariant* value) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!key || !value)
    return Report("LuaTable.GetProperty:arguments exists nullptr");
  if (!PushTable(L, o, "GetProperty", "GetProperty"))
    return 0;
  PushVariant(L, key);
  if (!Protected(L, GetField, 2, 1))
    return 0;
  // The caller owns what is written: a string handle or object arrives with one use counted for
  // it, which ReleaseVariant gives back.
  ReadVariant(L, -1, value, InLuaCall(L));
  return 1;
}

int TableSetProperty(RuntimeObject* o, RuntimeVariant* key, RuntimeVariant* value) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!key || !value)
    return Report("LuaTable.SetProperty:arguments exists nullptr");
  if (!PushTable(L, o, "SetProperty", "GetProperty"))
    return 0;
  PushVariant(L, key);
  PushVariant(L, value);
  // A null or void value is pushed as nil, which removes the field of a plain table. A nil key
  // raises there and ends as a report and 0.
  return Protected(L, SetField, 3, 0) ? 1 : 0;
}

int TableInvoke(RuntimeObject* o, RuntimeVariant* name, RuntimeVariant* args, int count, RuntimeVariant* result) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!name || (!args && count > 0))
    return Report("LuaTable.Invoke:arguments exists nullptr");
  if (!PushTable(L, o, "Invoke", "Invoke"))
    return 0;
  PushVariant(L, name);
  if (!Protected(L, GetField, 2, 1))
    return 0;
  if (!lua_isfunction(L, -1))
    return Report("LuaTable.Invoke:call a '%s'.", luaL_typename(L, -1));
  // The table is not added as a first argument; a function declared with a colon must find its
  // self in args[0].
  return CallTop(L, args, count, result);
}

// --- the host table

bool CheckSlotCall(RuntimeObject* o, const char* name) {
  // The slots are then called without a null test, so a class needs its gaps filled by FillClass
  // before its objects come through here.
  if (!o || !o->rtclass || !o->bridge) {
    Report("RuntimeHost.%s:arguments exist nullptr.", name);
    return false;
  }
  return true;
}

int HostHasProperty(RuntimeObject* o, RuntimeVariant* key, int* answer) {
  return CheckSlotCall(o, "HasProperty") ? o->rtclass->HasProperty(o, key, answer) : 0;
}
int HostHasMethod(RuntimeObject* o, RuntimeVariant* key, int* answer) {
  return CheckSlotCall(o, "HasMethod") ? o->rtclass->HasMethod(o, key, answer) : 0;
}
int HostGetProperty(RuntimeObject* o, RuntimeVariant* key, RuntimeVariant* value) {
  return CheckSlotCall(o, "GetProperty") ? o->rtclass->GetProperty(o, key, value) : 0;
}
int HostSetProperty(RuntimeObject* o, RuntimeVariant* key, RuntimeVariant* value) {
  return CheckSlotCall(o, "SetProperty") ? o->rtclass->SetProperty(o, key, value) : 0;
}
int HostInvokeDefault(RuntimeObject* o, RuntimeVariant* args, int count, RuntimeVariant* result) {
  if (!CheckSlotCall(o, "InvokeDefault"))
    return 0;
  // Tested before dispatch, so a slot is not entered with a positive count and no arguments.
  if (!args && count > 0)
    return Report("RuntimeHost.InvokeDefault:arguments exist nullptr.");
  return o->rtclass->InvokeDefault(o, args, count, result);
}
int HostInvoke(RuntimeObject* o, RuntimeVariant* name, RuntimeVariant* args, int count, RuntimeVariant* result) {
  if (!CheckSlotCall(o, "Invoke"))
    return 0;
  if (!args && count > 0)
    return Report("RuntimeHost.Invoke:arguments exist nullptr.");
  return o->rtclass->Invoke(o, name, args, count, result);
}

int HostGetClassName(RuntimeObject* o, const char** name) {
  if (!o || !name)
    return 0;
  // The value classes have no name, so a table or function object ends in this report.
  if (!o->rtclass || !o->rtclass->name)
    return Report("RuntimeHost.GetClassName:class name is null.");
  *name = o->rtclass->name;
  return 1;
}

int HostRetainObject(RuntimeObject* o) {
  // A count of 0 or less is refused, not raised again.
  if (!o || o->refCount <= 0)
    return Report("RuntimeHost.RetainObject:retain object failed:0x%llx", Address(o));
  ++o->refCount;
  return 1;
}

int HostReleaseObject(RuntimeObject* o) {
  if (!o || o->refCount <= 0)
    return Report("RuntimeHost.ReleaseObject:release object failed:0x%llx", Address(o));
  // With a count of 2 the first release leaves 1 and returns; the second reaches 0 and destroys
  // the object.
  if (--o->refCount > 0)
    return 1;
  // Must come before the bridge record is deleted, so that the slot can still reach it.
  if (o->rtclass && o->rtclass->Destruct)
    o->rtclass->Destruct(o);
  // The class decides which record type the bridge pointer is cast to, and delete needs the right
  // one.
  if (IsValueClass(o->rtclass)) {
    auto* record = static_cast<ValueRecord*>(o->bridge);
    lua_State* L = HostState();
    // Without a usable state the registry slot is left alone and just the record is freed.
    if (record && L)
      luaL_unref(L, LUA_REGISTRYINDEX, record->ref);
    delete record;
  } else {
    delete static_cast<UserObjRecord*>(o->bridge);
  }
  delete o;
  return 1;
}

int HostRegisterObject(LuaString name, RuntimeObject* o) {
  lua_State* L = HostState();
  StackGuard guard(L);
  const char* text = nullptr;
  if (!GetLuaString(name, &text))
    return 0;
  if (!L || !o)
    return Report("RuntimeHost.RegisterObject:arguments exist nullptr.");
  // A global holding false also blocks the name, since the test is for nil.
  if (lua_getglobal(L, text) != LUA_TNIL)
    return Report("%s already registered.", text);
  PushObjectValue(L, o);
  lua_setglobal(L, text);
  return 1;
}

int HostUnregisterObject(LuaString name, RuntimeObject* o) {
  lua_State* L = HostState();
  StackGuard guard(L);
  const char* text = nullptr;
  if (!GetLuaString(name, &text))
    return 0;
  if (!L)
    return Report("RuntimeHost.UnregisterObject:arguments exist nullptr.");
  lua_getglobal(L, text);
  if (!lua_isuserdata(L, -1))
    return Report("%s not registered.", text);
  // The class of what the global holds, as reading it into a variant would give it.
  const RuntimeClass* held = nullptr;
  if (lua_islightuserdata(L, -1))
    held = &g_defaultClass;
  else if (RuntimeObject* h = ToUserObject(L, -1))
    held = h->rtclass;
  // Class records are compared, not objects, so another object of the same class matches too.
  if (!o || held != o->rtclass) {
    const char* given = o && o->rtclass && o->rtclass->name ? o->rtclass->name : "";
    return Report("%s can not be unregistered by %s.", text, given);
  }
  lua_pushnil(L);
  lua_setglobal(L, text);
  return 1;
}

int HostReportError(const char* text, int raise) {
  lua_State* L = HostState();
  // An error raised with no Lua call running would end in Lua's panic handler, so the text then
  // goes to orbDoError. lua_error does not return.
  if (raise && L && InLuaCall(L)) {
    lua_pushstring(L, text ? text : "");
    lua_error(L);
  }
  orbDoError(text);
  return 1;
}

int HostCreateTable(RuntimeObject** out) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!out)
    return 0;
  *out = nullptr;
  // A missing state still returns 1; the caller sees it by the null in *out.
  if (!L)
    return 1;
  lua_newtable(L);
  *out = NewValueObject(L, -1, &g_tableClass);
  return 1;
}

int HostIsTable(RuntimeObject* o, int* answer) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (answer)
    *answer = 0;
  // Failure shows in the report and an answer of 0; the return value is 1 either way.
  if (!L || !o || !o->bridge || !answer) {
    Report("LuaTable.IsTable:arguments exists nullptr");
    return 1;
  }
  PushObjectValue(L, o);
  *answer = lua_istable(L, -1);
  return 1;
}

int HostGetTableLength(RuntimeObject* o, int* length) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!length)
    return Report("LuaTable.GetTableLength:arguments exists nullptr");
  // lua_rawlen ignores __len and measures the sequence part: {10, 20, x = 1} gives 2, while
  // HostGetTableActualLength gives 3.
  if (!PushTable(L, o, "GetTableLength", "GetTableLength"))
    return 0;
  *length = static_cast<int>(lua_rawlen(L, -1));
  return 1;
}

int HostGetTableActualLength(RuntimeObject* o, int* length) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!length)
    return Report("LuaTable.GetTableActualLength:arguments exists nullptr");
  if (!PushTable(L, o, "GetTableActualLength", "GetTableActualLength"))
    return 0;
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    ++count;
    // Drops the value and keeps the key, from which lua_next goes on.
    lua_pop(L, 1);
  }
  *length = count;
  return 1;
}

// Reads the pair on top of the stack (key below value). A pair that cannot be read, inside a call from Lua,
// raises with nothing taken.
void ReadPair(lua_State* L, RuntimeVariant* key, RuntimeVariant* value) {
  bool raise = InLuaCall(L);
  // Both halves are tested before either is read; otherwise a handle or object taken for the key
  // would be lost when the value raises.
  if (raise && (!Readable(L, -2) || !Readable(L, -1)))
    ReadVariant(L, Readable(L, -2) ? -1 : -2, key, true);
  // An unreadable half gets this far just outside a Lua call, and comes out as null after a
  // report.
  ReadVariant(L, -2, key, false);
  ReadVariant(L, -1, value, false);
}

int HostEnumerate(RuntimeObject* o, RuntimeVariant* key, RuntimeVariant* nextKey, RuntimeVariant* value) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!nextKey || !value)
    return Report("LuaTable.Enumerate:arguments exists nullptr");
  if (!PushTable(L, o, "Enumerate", "Enumerate"))
    return 0;
  // A null key pointer starts the traversal; otherwise the caller passes the previous nextKey.
  if (key)
    PushVariant(L, key);
  else
    lua_pushnil(L);
  // The height below the table and key. With 3 values below, top is 3; NextPair takes both and
  // leaves a height of 5 for a pair (5 - 3 = 2) or 3 at the end (0).
  int top = lua_gettop(L) - 2;
  if (!Protected(L, NextPair, 2, LUA_MULTRET))
    return 0;
  // The end is told by null types and a return of 1, apart from a failure, which returns 0.
  if (lua_gettop(L) - top < 2) {
    nextKey->type = RuntimeVariantNull;
    value->type = RuntimeVariantNull;
    return 1;
  }
  ReadPair(L, nextKey, value);
  return 1;
}

int HostEnumerateAll(RuntimeObject* o, int count, RuntimeVariant* keys, RuntimeVariant* values) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!keys || !values || count <= 0)
    return Report("LuaTable.EnumerateAll:arguments exists nullptr");
  if (!PushTable(L, o, "EnumerateAll", "EnumerateAll"))
    return 0;
  lua_pushnil(L);
  // The count is tested first, so lua_next does not step beyond the arrays. A table of 2 pairs
  // with count 5 fills entries 0 and 1 and leaves 2 to 4 as they were; the number filled is not
  // returned.
  for (int i = 0; i < count && lua_next(L, -2); ++i) {
    ReadPair(L, &keys[i], &values[i]);
    lua_pop(L, 1);
  }
  return 1;
}

int HostIsFunction(RuntimeObject* o, int* answer) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!o || !answer)
    return 0;
  *answer = 0;
  if (!L)
    return 1;
  PushObjectValue(L, o);
  *answer = lua_isfunction(L, -1);
  return 1;
}

int HostNewLuaStrings(const char** texts, int count, LuaString* handles) {
  if (!texts || !handles)
    return 0;
  for (int i = 0; i < count; ++i)
    NewLuaString(texts[i], &handles[i]);
  return 1;
}

int HostDeleteLuaStrings(LuaString* handles, int count) {
  if (!handles)
    return 0;
  int all = 1;
  for (int i = 0; i < count; ++i) {
    // A failed entry does not stop the loop: the rest are still deleted, and 0 is returned at the
    // end.
    if (!DeleteLuaString(handles[i]))
      all = 0;
  }
  return all;
}

// Filled by position, so the order must match the fields of RuntimeHost. HostHasProperty and
// HostHasMethod share a signature and would swap without a compile error.
RuntimeHost g_host = {
    HostHasProperty,  HostHasMethod,        HostGetProperty,       HostSetProperty,  HostInvokeDefault,
    HostInvoke,       HostIsUserObject,     HostGetUserObjectData, HostGetClassName, HostCreateLuaObject,
    HostRetainObject, HostReleaseObject,    HostRegisterObject,    HostUnregisterObject, HostReportError,
    HostCreateTable,  HostIsTable,          HostGetTableLength,    HostGetTableActualLength, HostEnumerate,
    HostEnumerateAll, HostIsFunction,       NewLuaString,          HostNewLuaStrings,
    GetLuaString,     DeleteLuaString,      HostDeleteLuaStrings,
};

// The key of the keeper below: an address that no handle can have.
void* KeeperKey() { return const_cast<char*>(kStringTable); }

// The string table frees the handles it still holds when the context closes: this userdata in it is finalized
// while the table is still whole.
int FreeStringHandles(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kStringTable) != LUA_TTABLE)
    return 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    // A live string has two entries, text to handle and handle to text; deleting on handle keys
    // alone frees its counter once. The keeper's key is light userdata too, but points to the name
    // array, not to a counter.
    if (lua_type(L, -2) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -2) != KeeperKey())
      delete static_cast<int32_t*>(lua_touserdata(L, -2));
    lua_pop(L, 1);
  }
  return 0;
}

// Pushes the string table; makes it when `make`. False (nothing pushed) when it does not exist.
bool PushStringTable(lua_State* L, bool make) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kStringTable) == LUA_TTABLE)
    return true;
  lua_pop(L, 1);
  if (!make)
    return false;
  lua_newtable(L);
  lua_pushlightuserdata(L, KeeperKey());
  lua_newuserdata(L, 1);
  lua_newtable(L);
  lua_pushcfunction(L, FreeStringHandles);
  // __gc must be in the metatable before lua_setmetatable, since Lua marks an object for
  // finalization at that call.
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawset(L, -3);
  // lua_setfield pops what it stores, so a copy goes in and the table stays on the stack for the
  // caller.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kStringTable);
  return true;
}

}  // namespace

lua_State* HostState() {
  // After the context is closed, orbGetScriptContext gives null: no bridge touches a dead state.
  lua_State* L = orbGetScriptContext();
  // A context other than the stored one gives null, so references made in one state are not looked
  // up in the registry of another.
  return L && (!g_stored || g_stored == L) ? L : nullptr;
}

void StoreHostState(lua_State* L) { g_stored = L; }

RuntimeHost* HostTable() { return &g_host; }

bool InLuaCall(lua_State* L) {
  lua_Debug ar;
  // Level 0 is the function now running; lua_getstack returns 0 when there is none. The answer
  // decides whether an error may be raised.
  return L && lua_getstack(L, 0, &ar) != 0;
}

// Returns 0 so that callers can report and fail in one statement; in the bool functions the 0
// reads as false.
int Report(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut at 1023 characters and still terminated.
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  orbDoError(buffer);
  return 0;
}

// Serves light userdata and threads: they can be held and pushed back, but a slot call on them
// ends in a report.
RuntimeClass g_defaultClass = {nullptr,          DefaultHasProperty,   DefaultHasMethod, DefaultGetProperty,
                               DefaultSetProperty, DefaultInvokeDefault, DefaultInvoke,    DefaultDestruct};
RuntimeClass g_functionClass = {nullptr,          DefaultHasProperty,    DefaultHasMethod, DefaultGetProperty,
                                DefaultSetProperty, FunctionInvokeDefault, DefaultInvoke,    NothingToDestruct};
// InvokeDefault keeps the default: a table is not called itself, but through Invoke with the name
// of a field.
RuntimeClass g_tableClass = {nullptr,          TableHasProperty,     TableHasMethod, TableGetProperty,
                             TableSetProperty, DefaultInvokeDefault, TableInvoke,    NothingToDestruct};

// Compares addresses, so a copied record does not count. The answer also settles what bridge
// points to: a ValueRecord for these classes, a UserObjRecord otherwise.
bool IsValueClass(const RuntimeClass* rtclass) {
  return rtclass == &g_defaultClass || rtclass == &g_functionClass || rtclass == &g_tableClass;
}

// Slots already set stay as they are. Afterwards the host functions can call through the record
// without testing it.
void FillClass(RuntimeClass* c) {
  if (!c->HasProperty)
    c->HasProperty = DefaultHasProperty;
  if (!c->HasMethod)
    c->HasMethod = DefaultHasMethod;
  if (!c->GetProperty)
    c->GetProperty = DefaultGetProperty;
  if (!c->SetProperty)
    c->SetProperty = DefaultSetProperty;
  if (!c->InvokeDefault)
    c->InvokeDefault = DefaultInvokeDefault;
  if (!c->Invoke)
    c->Invoke = DefaultInvoke;
  if (!c->Destruct)
    c->Destruct = DefaultDestruct;
}

RuntimeObject* NewValueObject(lua_State* L, int index, RuntimeClass* rtclass) {
  // luaL_ref pops what it stores, so a copy goes in and the stack keeps its height. The reference
  // keeps the value from being collected until HostReleaseObject drops it.
  lua_pushvalue(L, index);
  auto* record = new ValueRecord{luaL_ref(L, LUA_REGISTRYINDEX)};
  // The first count of 1 belongs to the caller.
  return new RuntimeObject{rtclass, record, 1};
}

bool Readable(lua_State* L, int index) {
  // Light userdata has a type of its own and passes; a full userdata must belong to a module
  // object.
  return lua_type(L, index) != LUA_TUSERDATA || ToUserObject(L, index) != nullptr;
}

void ReadVariant(lua_State* L, int index, RuntimeVariant* out, bool mayRaise) {
  // A relative index would name another value as soon as something is pushed.
  index = lua_absindex(L, index);
  out->unused = 0;
  out->value.doubleValue = 0;
  switch (lua_type(L, index)) {
    // An index beyond the stack top gives void, kept apart from nil, which gives null.
    case LUA_TNONE:
      out->type = RuntimeVariantVoid;
      return;
    case LUA_TNIL:
      out->type = RuntimeVariantNull;
      return;
    case LUA_TBOOLEAN:
      out->type = RuntimeVariantBool;
      out->value.boolValue = lua_toboolean(L, index);
      return;
    case LUA_TNUMBER:
      // Integers become doubles too, exact up to 2^53: 9007199254740993 comes out as
      // 9007199254740992.
      out->type = RuntimeVariantDouble;
      out->value.doubleValue = lua_tonumber(L, index);
      return;
    case LUA_TSTRING:
      out->type = RuntimeVariantString;
      out->value.stringValue = nullptr;
      // The text is passed as a C string and so ends at its first NUL. If no handle can be made,
      // the result falls back to null.
      if (!NewLuaString(lua_tostring(L, index), &out->value.stringValue))
        out->type = RuntimeVariantNull;
      return;
    case LUA_TTABLE:
      out->type = RuntimeVariantObject;
      // A new object is made for this read, so two reads of one table give two pointers, each with
      // its own count.
      out->value.objectValue = NewValueObject(L, index, &g_tableClass);
      return;
    case LUA_TFUNCTION:
      out->type = RuntimeVariantObject;
      out->value.objectValue = NewValueObject(L, index, &g_functionClass);
      return;
    case LUA_TUSERDATA:
      if (RuntimeObject* handle = ToUserObject(L, index)) {
        // A module object is passed on as the same handle, so the new holder's use is counted
        // here.
        ++handle->refCount;
        out->type = RuntimeVariantObject;
        out->value.objectValue = handle;
        return;
      }
      out->type = RuntimeVariantNull;
      // luaL_error does not return, so the report below is for callers that must not raise.
      if (mayRaise)
        luaL_error(L, "module object expected, got userdata");
      Report("RuntimeHost.ReadVariant:a userdata that is no module object is read as nil.");
      return;
    default:  // light userdata, thread
      out->type = RuntimeVariantObject;
      out->value.objectValue = NewValueObject(L, index, &g_defaultClass);
      return;
  }
}

void PushVariant(lua_State* L, const RuntimeVariant* v) {
  switch (v ? v->type : RuntimeVariantNull) {
    case RuntimeVariantBool:
      lua_pushboolean(L, v->value.boolValue);
      return;
    case RuntimeVariantInt32:
      lua_pushinteger(L, v->value.intValue);
      return;
    case RuntimeVariantDouble:
      lua_pushnumber(L, v->value.doubleValue);
      return;
    case RuntimeVariantString:
      // PushLuaString leaves nothing behind when it fails, so nil fills the place and argument
      // counts stay right.
      if (!PushLuaString(L, v->value.stringValue))
        lua_pushnil(L);
      return;
    case RuntimeVariantObject:
      PushObjectValue(L, v->value.objectValue);
      return;
    default:
      lua_pushnil(L);
      return;
  }
}

void ReleaseVariant(RuntimeVariant* v) {
  if (!v)
    return;
  if (v->type == RuntimeVariantString)
    DeleteLuaString(v->value.stringValue);
  else if (v->type == RuntimeVariantObject && v->value.objectValue)
    HostReleaseObject(v->value.objectValue);
  // The void type makes a second release of the same variant do nothing.
  v->type = RuntimeVariantVoid;
  v->value.doubleValue = 0;
}

void PushObjectValue(lua_State* L, RuntimeObject* o) {
  if (o && o->rtclass && !IsValueClass(o->rtclass) && o->bridge) {
    PushUserObject(L, o);
    return;
  }
  auto* record = o ? static_cast<ValueRecord*>(o->bridge) : nullptr;
  // nil is pushed even on failure, because callers go on to inspect or consume one value.
  if (!record || record->ref == LUA_NOREF || record->ref == LUA_REFNIL) {
    Report("%s.PushObj:push a nil object.", ValueClassName(o ? o->rtclass : nullptr));
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, record->ref);
}

int NewLuaString(const char* text, LuaString* handle) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!L || !text || !handle)
    return 0;
  PushStringTable(L, true);
  lua_pushstring(L, text);
  // Equal texts share a handle: asking twice for "hp" gives the same pointer with a count of 2,
  // and two deletes are needed to free it.
  if (lua_rawget(L, -2) == LUA_TLIGHTUSERDATA) {
    auto* uses = static_cast<int32_t*>(lua_touserdata(L, -1));
    ++*uses;
    *handle = uses;
    return 1;
  }
  lua_pop(L, 1);
  // The address of the counter is the handle.
  auto* uses = new int32_t(1);
  lua_pushstring(L, text);
  lua_pushlightuserdata(L, uses);
  lua_rawset(L, -3);
  // The reverse entry lets a handle be checked before use and keeps its text alive for
  // GetLuaString.
  lua_pushlightuserdata(L, uses);
  lua_pushstring(L, text);
  lua_rawset(L, -3);
  *handle = uses;
  return 1;
}

int GetLuaString(LuaString handle, const char** text) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!L || !PushStringTable(L, false))
    return Report("LuaString.GetLuaString:getting lua string before create stringtable.");
  // The handle serves as a key and is not read through, so an unknown pointer ends in a report.
  lua_pushlightuserdata(L, handle);
  if (!handle || lua_rawget(L, -2) != LUA_TSTRING)
    return Report("LuaString.GetLuaString:getting a lua string(0x%llx) which does not exist.", Address(handle));
  if (text)
    *text = lua_tostring(L, -1);  // anchored in the string table while the handle lives
  return 1;
}

int DeleteLuaString(LuaString handle) {
  lua_State* L = HostState();
  StackGuard guard(L);
  if (!L || !PushStringTable(L, false))
    return Report("LuaString.DeleteLuaString:deleting lua string before create stringtable.");
  lua_pushlightuserdata(L, handle);
  if (!handle || lua_rawget(L, -2) != LUA_TSTRING)
    return Report("LuaString.DeleteLuaString:deleting a lua string(0x%llx) which does not exist.",
                  Address(handle));
  // Reading through the handle has to wait until here, after the table has confirmed it.
  auto* uses = static_cast<int32_t*>(handle);
  if (--*uses > 0)
    return 1;
  // -1 text, -2 table
  lua_pushnil(L);
  lua_rawset(L, -3);  // table[text] = nil
  // Both entries must go before the counter is freed, or a later allocation at the same address
  // would find the old text and FreeStringHandles would delete it again.
  lua_pushlightuserdata(L, handle);
  lua_pushnil(L);
  lua_rawset(L, -3);
  delete uses;
  return 1;
}

bool PushLuaString(lua_State* L, LuaString handle) {
  // Works without a StackGuard because the text must stay on the stack, so the failure paths pop
  // by hand.
  if (lua_getfield(L, LUA_REGISTRYINDEX, kStringTable) != LUA_TTABLE) {
    lua_pop(L, 1);
    Report("LuaString.PushLuaString2Stack:getting lua string before create stringtable.");
    return false;
  }
  lua_pushlightuserdata(L, handle);
  if (!handle || lua_rawget(L, -2) != LUA_TSTRING) {
    // Two values: the table, and either the failed lookup's result or, for a null handle, the key
    // itself.
    lua_pop(L, 2);
    Report("LuaString.PushLuaString2Stack:getting a lua string(0x%llx) which does not exist.", Address(handle));
    return false;
  }
  // Puts the text in the table's place, for a net gain of one value.
  lua_replace(L, -2);
  return true;
}

}  // namespace orbmodule
