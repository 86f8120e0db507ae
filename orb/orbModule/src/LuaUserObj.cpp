// Module objects in Lua: a userdata whose field reads, field writes and calls go to the module's class.
//
// Errors raised here leave nothing behind: every variant is given back before luaL_error, and argument arrays
// live in Lua memory.
#include <string.h>

#include <lua.hpp>
#include <orbScript/orbScript.h>

#include "Bridge.h"

namespace orbmodule {
namespace {

const char kMeta[] = "__luauserobj_meta__";
const char kWeak[] = "__luauserobj_weak__";
const char kNotModuleObject[] = "module object expected, got userdata";

int g_metaRef = LUA_NOREF;
long long g_lastKey = 0;

RuntimeObject* CheckSelf(lua_State* L, int index) {
  auto* slot = static_cast<RuntimeObject**>(luaL_checkudata(L, index, kMeta));
  if (!*slot)
    luaL_argerror(L, index, "module object already collected");
  return *slot;
}

const char* ClassName(RuntimeObject* o) { return o->rtclass && o->rtclass->name ? o->rtclass->name : ""; }

// The variants a Lua-side function holds while it calls the module, in a userdata: when a class function
// raises (ReportError with its raise flag) and the call unwinds, collecting the block gives back what they carry.
struct VariantBlock {
  int count;
  RuntimeVariant slots[1];
};

int g_blockMetaRef = LUA_NOREF;

int ReleaseBlockGc(lua_State* L) {
  auto* block = static_cast<VariantBlock*>(lua_touserdata(L, 1));
  for (int i = 0; block && i < block->count; ++i)
    ReleaseVariant(&block->slots[i]);
  if (block)
    block->count = 0;
  return 0;
}

// Pushes a block of n void variants.
VariantBlock* NewBlock(lua_State* L, int n) {
  size_t size = sizeof(VariantBlock) + sizeof(RuntimeVariant) * static_cast<size_t>(n > 1 ? n - 1 : 0);
  auto* block = static_cast<VariantBlock*>(lua_newuserdata(L, size));
  memset(block, 0, size);
  block->count = n;
  lua_rawgeti(L, LUA_REGISTRYINDEX, g_blockMetaRef);
  lua_setmetatable(L, -2);
  return block;
}

// Gives back everything the block holds (the block itself goes with the stack).
void ReleaseBlock(VariantBlock* block) {
  for (int i = 0; i < block->count; ++i)
    ReleaseVariant(&block->slots[i]);
  block->count = 0;
}

// A block with slot 0 for a key, slot 1 for a result and the arguments first..top after them; raises before
// taking anything when an argument cannot be read.
VariantBlock* ReadArguments(lua_State* L, int first, int* count) {
  int top = lua_gettop(L);
  for (int i = first; i <= top; ++i) {
    if (!Readable(L, i))
      luaL_argerror(L, i, kNotModuleObject);
  }
  int n = top - first + 1;
  VariantBlock* block = NewBlock(L, n + 2);
  for (int i = 0; i < n; ++i)
    ReadVariant(L, first + i, &block->slots[2 + i], false);
  *count = n;
  return block;
}

// The per-object table of the userdata at index, made when `make`; false (nothing pushed) when there is none.
bool PushOwnTable(lua_State* L, int index, bool make) {
  if (lua_getuservalue(L, index) == LUA_TTABLE)
    return true;
  lua_pop(L, 1);
  if (!make)
    return false;
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setuservalue(L, index);
  return true;
}

// The key under which a script's own field is kept: a number is taken as its text, as NewIndex takes it.
void PushOwnKey(lua_State* L, int index) {
  lua_pushvalue(L, index);
  if (lua_type(L, -1) == LUA_TNUMBER)
    lua_tostring(L, -1);
}

// The bound method: upvalue 1 the object's userdata, upvalue 2 the key.
int Caller(lua_State* L) {
  RuntimeObject* self = CheckSelf(L, lua_upvalueindex(1));
  int count = 0;
  VariantBlock* block = ReadArguments(L, 1, &count);
  RuntimeVariant* key = &block->slots[0];
  RuntimeVariant* result = &block->slots[1];
  ReadVariant(L, lua_upvalueindex(2), key, false);
  int ok = HostTable()->Invoke(self, key, &block->slots[2], count, result);
  if (!ok) {
    ReleaseBlock(block);
    return luaL_error(L, "LuaUserObj.Caller:rtclass->invoke return false.");
  }
  PushVariant(L, result);
  ReleaseBlock(block);
  return 1;
}

int Index(lua_State* L) {
  RuntimeObject* self = CheckSelf(L, 1);
  if (!Readable(L, 2))
    luaL_argerror(L, 2, kNotModuleObject);
  lua_settop(L, 2);
  VariantBlock* block = NewBlock(L, 2);  // key, value
  RuntimeVariant* key = &block->slots[0];
  RuntimeVariant* value = &block->slots[1];
  ReadVariant(L, 2, key, false);
  int answer = 0;
  if (!HostTable()->HasMethod(self, key, &answer)) {
    ReleaseBlock(block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->hasMethod return false.");
  }
  if (answer) {
    ReleaseBlock(block);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, Caller, 2);
    return 1;
  }
  answer = 0;
  if (!HostTable()->HasProperty(self, key, &answer)) {
    ReleaseBlock(block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->hasProperty return false.");
  }
  if (!answer) {
    ReleaseBlock(block);
    if (!PushOwnTable(L, 1, false)) {
      lua_pushnil(L);
      return 1;
    }
    PushOwnKey(L, 2);
    lua_rawget(L, -2);
    return 1;
  }
  if (!HostTable()->GetProperty(self, key, value)) {
    ReleaseBlock(block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->getProperty return false.");
  }
  PushVariant(L, value);
  ReleaseBlock(block);
  return 1;
}

int NewIndex(lua_State* L) {
  RuntimeObject* self = CheckSelf(L, 1);
  const char* name = luaL_checkstring(L, 2);  // a number becomes its text, in place
  if (!Readable(L, 3))
    luaL_argerror(L, 3, kNotModuleObject);
  lua_settop(L, 3);
  VariantBlock* block = NewBlock(L, 2);  // key, value
  RuntimeVariant* key = &block->slots[0];
  RuntimeVariant* value = &block->slots[1];
  ReadVariant(L, 2, key, false);
  int answer = 0;
  if (!HostTable()->HasMethod(self, key, &answer)) {
    ReleaseBlock(block);
    return luaL_error(L, "LuaUserObj.NewIndex:rtclass->hasMethod return false.");
  }
  if (answer) {
    ReleaseBlock(block);
    return luaL_error(L, "userdata '%s' already exist '%s' method, can not be set.", ClassName(self), name);
  }
  answer = 0;
  if (!HostTable()->HasProperty(self, key, &answer)) {
    ReleaseBlock(block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->hasProperty return false.");
  }
  if (!answer) {
    ReleaseBlock(block);
    PushOwnTable(L, 1, true);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    return 0;
  }
  ReadVariant(L, 3, value, false);
  int ok = HostTable()->SetProperty(self, key, value);
  ReleaseBlock(block);
  if (!ok)
    return luaL_error(L, "LuaUserObj.Index:rtclass->getProperty return false.");
  return 0;
}

int Call(lua_State* L) {
  RuntimeObject* self = CheckSelf(L, 1);
  int count = 0;
  VariantBlock* block = ReadArguments(L, 1, &count);
  RuntimeVariant* result = &block->slots[1];
  int ok = HostTable()->InvokeDefault(self, &block->slots[2], count, result);
  if (!ok) {
    ReleaseBlock(block);
    return luaL_error(L, "userdata '%s' can not be call.", ClassName(self));
  }
  PushVariant(L, result);
  ReleaseBlock(block);
  return 1;
}

int Gc(lua_State* L) {
  auto* slot = static_cast<RuntimeObject**>(luaL_testudata(L, 1, kMeta));
  if (!slot || !*slot)
    return 0;
  RuntimeObject* handle = *slot;
  *slot = nullptr;
  HostTable()->ReleaseObject(handle);
  return 0;
}

// The metatable and the weak table, made once per process.
void EnsureTables(lua_State* L) {
  if (g_metaRef != LUA_NOREF)
    return;
  luaL_newmetatable(L, kMeta);
  const luaL_Reg functions[] = {{"__index", Index}, {"__newindex", NewIndex}, {"__call", Call}, {"__gc", Gc},
                                {nullptr, nullptr}};
  luaL_setfuncs(L, functions, 0);
  g_metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_newtable(L);
  lua_pushcfunction(L, ReleaseBlockGc);
  lua_setfield(L, -2, "__gc");
  g_blockMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setfield(L, LUA_REGISTRYINDEX, kWeak);
}

}  // namespace

bool IsUserObjectClass(const RuntimeClass* rtclass) { return rtclass && !IsValueClass(rtclass); }

RuntimeObject* ToUserObject(lua_State* L, int index) {
  auto* slot = static_cast<RuntimeObject**>(luaL_testudata(L, index, kMeta));
  return slot ? *slot : nullptr;
}

void PushUserObject(lua_State* L, RuntimeObject* o) {
  auto* record = static_cast<UserObjRecord*>(o->bridge);
  EnsureTables(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kWeak);
  if (record->weakKey != 0) {
    lua_rawgeti(L, -1, record->weakKey);
    if (ToUserObject(L, -1) == o) {
      lua_replace(L, -2);
      return;
    }
    lua_pop(L, 1);
  }
  // First push, or Lua has collected the userdata while the module kept the handle: a new userdata.
  auto* slot = static_cast<RuntimeObject**>(lua_newuserdata(L, sizeof(RuntimeObject*)));
  *slot = o;
  lua_rawgeti(L, LUA_REGISTRYINDEX, g_metaRef);
  lua_setmetatable(L, -2);
  record->weakKey = ++g_lastKey;
  lua_pushvalue(L, -1);
  lua_rawseti(L, -3, record->weakKey);
  ++o->refCount;
  lua_replace(L, -2);
}

int HostIsUserObject(RuntimeObject* o, int* answer) {
  if (answer)
    *answer = 0;
  if (!o || !o->rtclass || !o->rtclass->name || !o->bridge || !answer) {
    Report("LuaUserObj.IsUserObject:arguments exist nullptr");
    return 1;
  }
  lua_State* L = HostState();
  if (!L)
    return 1;
  PushObjectValue(L, o);
  *answer = lua_isuserdata(L, -1);
  lua_pop(L, 1);
  return 1;
}

int HostGetUserObjectData(RuntimeObject* o, void** data) {
  if (data)
    *data = nullptr;
  if (!o || !o->rtclass || !o->rtclass->name || !o->bridge || !data) {
    Report("LuaUserObj.IsUserObject:arguments exist nullptr");
    return 1;
  }
  *data = static_cast<UserObjRecord*>(o->bridge)->data;
  return 1;
}

int HostCreateLuaObject(void* data, RuntimeClass* rtclass, RuntimeObject** out) {
  if (out)
    *out = nullptr;
  lua_State* L = HostState();
  if (!data || !rtclass || !rtclass->name || !out || !L) {
    Report("LuaUserObj.CreateLuaObject:arguments exist nullptr.");
    return 1;
  }
  FillClass(rtclass);
  int top = lua_gettop(L);
  EnsureTables(L);
  lua_settop(L, top);
  auto* handle = new RuntimeObject{rtclass, nullptr, 1};
  handle->bridge = new UserObjRecord{0, handle, data};
  *out = handle;
  return 1;
}

}  // namespace orbmodule
