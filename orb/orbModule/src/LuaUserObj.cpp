// Module objects in Lua: a userdata whose field reads, field writes and calls go to the module's class.
//
// Errors raised here leave nothing behind: every variant is given back before luaL_error, class functions run in
// a protected call, and argument arrays live on the C stack or in Lua memory.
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
const void* g_meta = nullptr;  // the metatable itself, alive while the registry holds g_metaRef
long long g_lastKey = 0;

// The handle slot of a module object's userdata, or null; compares the metatable by identity (no name or
// registry lookup on this path, which every field read and call takes).
RuntimeObject** UserObjectSlot(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !g_meta || !lua_getmetatable(L, index))
    return nullptr;
  bool ours = lua_topointer(L, -1) == g_meta;
  lua_pop(L, 1);
  return ours ? static_cast<RuntimeObject**>(lua_touserdata(L, index)) : nullptr;
}

RuntimeObject* CheckSelf(lua_State* L, int index) {
  RuntimeObject** slot = UserObjectSlot(L, index);
  if (!slot)
    slot = static_cast<RuntimeObject**>(luaL_checkudata(L, index, kMeta));  // raises the usual error
  if (!*slot)
    luaL_argerror(L, index, "module object already collected");
  return *slot;
}

const char* ClassName(RuntimeObject* o) { return o->rtclass && o->rtclass->name ? o->rtclass->name : ""; }

// The variants a Lua-side function holds while it calls the module: a few in place, more in Lua memory.
struct VariantBlock {
  int count = 0;
  int borrowed = -1;  // a slot that holds the called object without a reference of its own
  RuntimeVariant* slots = nullptr;
  RuntimeVariant inPlace[8];
};

void InitBlock(lua_State* L, VariantBlock* block, int n) {
  block->count = n;
  block->slots = n <= 8 ? block->inPlace
                        : static_cast<RuntimeVariant*>(lua_newuserdata(L, sizeof(RuntimeVariant) * size_t(n)));
  memset(block->slots, 0, sizeof(RuntimeVariant) * size_t(n));
}

// Gives back everything the block holds.
void ReleaseBlock(VariantBlock* block) {
  for (int i = 0; i < block->count; ++i) {
    if (i != block->borrowed)
      ReleaseVariant(&block->slots[i]);
  }
  block->count = 0;
  block->borrowed = -1;
}

// Whether giving the variant back does anything: only then must an unwound call release it.
bool HoldsReference(const RuntimeVariant& v) {
  return v.type == RuntimeVariantString || (v.type == RuntimeVariantObject && v.value.objectValue);
}

// Whether anything in the block would leak if a class function raised past it.
bool BlockHoldsReferences(const VariantBlock& block) {
  for (int i = 0; i < block.count; ++i) {
    if (i != block.borrowed && HoldsReference(block.slots[i]))
      return true;
  }
  return false;
}

// One call of a class function, run in a protected call: when it raises (ReportError with its raise flag), the
// block is given back before the error goes on, so the unwound call leaves nothing behind.
struct ClassCall {
  int (*run)(ClassCall* c);
  RuntimeObject* self;
  RuntimeVariant* key;
  RuntimeVariant* value;
  RuntimeVariant* args;
  int count;
  int* answer;
  int result;
};

int RunClassCall(lua_State* L) {
  auto* c = static_cast<ClassCall*>(lua_touserdata(L, 1));
  c->result = c->run(c);
  return 0;
}

int Guarded(lua_State* L, VariantBlock* block, ClassCall* c) {
  lua_pushcfunction(L, RunClassCall);
  lua_pushlightuserdata(L, c);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    ReleaseBlock(block);
    lua_error(L);
  }
  return c->result;
}

int GuardedHasMethod(lua_State* L, VariantBlock* b, RuntimeObject* self, RuntimeVariant* key, int* answer) {
  ClassCall c{[](ClassCall* c) { return HostTable()->HasMethod(c->self, c->key, c->answer); }, self, key,
              nullptr, nullptr, 0, answer, 0};
  return Guarded(L, b, &c);
}
int GuardedHasProperty(lua_State* L, VariantBlock* b, RuntimeObject* self, RuntimeVariant* key, int* answer) {
  ClassCall c{[](ClassCall* c) { return HostTable()->HasProperty(c->self, c->key, c->answer); }, self, key,
              nullptr, nullptr, 0, answer, 0};
  return Guarded(L, b, &c);
}
int GuardedGetProperty(lua_State* L, VariantBlock* b, RuntimeObject* self, RuntimeVariant* key,
                       RuntimeVariant* value) {
  ClassCall c{[](ClassCall* c) { return HostTable()->GetProperty(c->self, c->key, c->value); }, self, key, value,
              nullptr, 0, nullptr, 0};
  return Guarded(L, b, &c);
}
int GuardedSetProperty(lua_State* L, VariantBlock* b, RuntimeObject* self, RuntimeVariant* key,
                       RuntimeVariant* value) {
  ClassCall c{[](ClassCall* c) { return HostTable()->SetProperty(c->self, c->key, c->value); }, self, key, value,
              nullptr, 0, nullptr, 0};
  return Guarded(L, b, &c);
}
int GuardedInvoke(lua_State* L, VariantBlock* b, RuntimeObject* self, RuntimeVariant* key, RuntimeVariant* args,
                  int count, RuntimeVariant* result) {
  ClassCall c{[](ClassCall* c) { return HostTable()->Invoke(c->self, c->key, c->args, c->count, c->value); },
              self, key, result, args, count, nullptr, 0};
  return Guarded(L, b, &c);
}
int GuardedInvokeDefault(lua_State* L, VariantBlock* b, RuntimeObject* self, RuntimeVariant* args, int count,
                         RuntimeVariant* result) {
  ClassCall c{[](ClassCall* c) { return HostTable()->InvokeDefault(c->self, c->args, c->count, c->value); },
              self, nullptr, result, args, count, nullptr, 0};
  return Guarded(L, b, &c);
}

// Fills a block with slot 0 for a key, slot 1 for a result and the arguments first..top after them; raises
// before taking anything when an argument cannot be read.
int ReadArguments(lua_State* L, int first, VariantBlock* block) {
  int top = lua_gettop(L);
  for (int i = first; i <= top; ++i) {
    if (!Readable(L, i))
      luaL_argerror(L, i, kNotModuleObject);
  }
  int n = top - first + 1;
  InitBlock(L, block, n + 2);
  for (int i = 0; i < n; ++i)
    ReadVariant(L, first + i, &block->slots[2 + i], false);
  return n;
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

// Like ReadArguments from argument 1, for a call of the bound object's method: the object itself (a colon
// call's first argument) is held without a reference, as its userdata stays on the stack through the call.
int ReadCallArguments(lua_State* L, RuntimeObject* self, VariantBlock* block) {
  int top = lua_gettop(L);
  bool selfFirst = top >= 1 && lua_rawequal(L, 1, lua_upvalueindex(1));
  for (int i = selfFirst ? 2 : 1; i <= top; ++i) {
    if (!Readable(L, i))
      luaL_argerror(L, i, kNotModuleObject);
  }
  InitBlock(L, block, top + 2);
  for (int i = 0; i < top; ++i) {
    RuntimeVariant* slot = &block->slots[2 + i];
    if (i == 0 && selfFirst) {
      slot->type = RuntimeVariantObject;
      slot->value.objectValue = self;
      block->borrowed = 2;
      continue;
    }
    // The scalars as ReadVariant reads them, without its detours; the slot is already zero.
    switch (lua_type(L, 1 + i)) {
      case LUA_TNUMBER:
        slot->type = RuntimeVariantDouble;
        slot->value.doubleValue = lua_tonumber(L, 1 + i);
        break;
      case LUA_TBOOLEAN:
        slot->type = RuntimeVariantBool;
        slot->value.boolValue = lua_toboolean(L, 1 + i);
        break;
      case LUA_TNIL:
        slot->type = RuntimeVariantNull;
        break;
      default:
        ReadVariant(L, 1 + i, slot, false);
        break;
    }
  }
  return top;
}

// The bound method: upvalue 1 the object's userdata, upvalue 2 the key, upvalue 3 (for a string key) its
// LuaString handle, which the closure keeps for its life.
int Caller(lua_State* L) {
  // Upvalue 1 is always a module object's userdata (this file makes the closure); only its handle may be gone.
  auto** slot = static_cast<RuntimeObject**>(lua_touserdata(L, lua_upvalueindex(1)));
  RuntimeObject* self = slot && *slot ? *slot : CheckSelf(L, lua_upvalueindex(1));
  VariantBlock block;
  int count = ReadCallArguments(L, self, &block);
  RuntimeVariant kept = {};
  RuntimeVariant* key = &block.slots[0];
  if (lua_islightuserdata(L, lua_upvalueindex(3))) {
    kept.type = RuntimeVariantString;
    kept.value.stringValue = lua_touserdata(L, lua_upvalueindex(3));
    key = &kept;
  } else {
    ReadVariant(L, lua_upvalueindex(2), key, false);
  }
  RuntimeVariant* result = &block.slots[1];
  // Without references to give back, a raise can unwind the call directly: no protected call is needed.
  int ok = BlockHoldsReferences(block) ? GuardedInvoke(L, &block, self, key, &block.slots[2], count, result)
                                       : HostTable()->Invoke(self, key, &block.slots[2], count, result);
  if (!ok) {
    ReleaseBlock(&block);
    return luaL_error(L, "LuaUserObj.Caller:rtclass->invoke return false.");
  }
  PushVariant(L, result);
  ReleaseBlock(&block);
  return 1;
}

// The key of the cache of bound methods in an object's own table: no script key can equal it.
void* BoundKey() { return const_cast<char*>(kMeta); }

// Makes the bound method of the key (argument 2) and, for a string key, keeps it with the key's handle.
void PushNewMethod(lua_State* L, RuntimeVariant* key) {
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  bool keep = key->type == RuntimeVariantString;
  if (keep) {
    lua_pushlightuserdata(L, key->value.stringValue);
    key->type = RuntimeVariantVoid;  // its use now belongs to the closure
  } else {
    lua_pushnil(L);
  }
  lua_pushcclosure(L, Caller, 3);
  if (!keep)
    return;
  PushOwnTable(L, 1, true);
  if (lua_rawgetp(L, -1, BoundKey()) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, BoundKey());
  }
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -4);
  lua_rawset(L, -3);
  lua_pop(L, 2);
}

// The handle of a module object at index 1 asked for the string key at index 2, or null; leaves the stack above
// the two arguments for the caller to set back.
RuntimeObject* SelfForStringKey(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING || lua_type(L, 1) != LUA_TUSERDATA || !g_meta || !lua_getmetatable(L, 1) ||
      lua_topointer(L, -1) != g_meta)
    return nullptr;
  return *static_cast<RuntimeObject**>(lua_touserdata(L, 1));
}

int Index(lua_State* L) {
  // The common case first: a method bound before, asked for by name. The class is still asked, with the
  // handle the bound method keeps; the block is not needed, as nothing is held that a raise could leak.
  if (lua_gettop(L) == 2) {
    if (RuntimeObject* self = SelfForStringKey(L)) {
      if (lua_getuservalue(L, 1) == LUA_TTABLE && lua_rawgetp(L, -1, BoundKey()) == LUA_TTABLE) {
        lua_pushvalue(L, 2);
        if (lua_rawget(L, -2) == LUA_TFUNCTION) {
          lua_getupvalue(L, -1, 3);
          RuntimeVariant kept = {};
          kept.type = RuntimeVariantString;
          kept.value.stringValue = lua_touserdata(L, -1);
          lua_pop(L, 1);
          int answer = 0;
          if (!HostTable()->HasMethod(self, &kept, &answer))
            return luaL_error(L, "LuaUserObj.Index:rtclass->hasMethod return false.");
          if (answer)
            return 1;  // the bound method is on top
        }
      }
    }
    lua_settop(L, 2);
  }
  RuntimeObject* self = CheckSelf(L, 1);
  if (!Readable(L, 2))
    luaL_argerror(L, 2, kNotModuleObject);
  lua_settop(L, 2);
  VariantBlock block;
  InitBlock(L, &block, 2);  // key, value
  RuntimeVariant* key = &block.slots[0];
  RuntimeVariant* value = &block.slots[1];
  int answer = 0;
  ReadVariant(L, 2, key, false);
  if (!GuardedHasMethod(L, &block, self, key, &answer)) {
    ReleaseBlock(&block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->hasMethod return false.");
  }
  if (answer) {
    PushNewMethod(L, key);
    ReleaseBlock(&block);
    return 1;
  }
  answer = 0;
  if (!GuardedHasProperty(L, &block, self, key, &answer)) {
    ReleaseBlock(&block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->hasProperty return false.");
  }
  if (!answer) {
    ReleaseBlock(&block);
    if (!PushOwnTable(L, 1, false)) {
      lua_pushnil(L);
      return 1;
    }
    PushOwnKey(L, 2);
    lua_rawget(L, -2);
    return 1;
  }
  if (!GuardedGetProperty(L, &block, self, key, value)) {
    ReleaseBlock(&block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->getProperty return false.");
  }
  PushVariant(L, value);
  ReleaseBlock(&block);
  return 1;
}

int NewIndex(lua_State* L) {
  RuntimeObject* self = CheckSelf(L, 1);
  const char* name = luaL_checkstring(L, 2);  // a number becomes its text, in place
  if (!Readable(L, 3))
    luaL_argerror(L, 3, kNotModuleObject);
  lua_settop(L, 3);
  VariantBlock block;
  InitBlock(L, &block, 2);  // key, value
  RuntimeVariant* key = &block.slots[0];
  RuntimeVariant* value = &block.slots[1];
  ReadVariant(L, 2, key, false);
  int answer = 0;
  if (!GuardedHasMethod(L, &block, self, key, &answer)) {
    ReleaseBlock(&block);
    return luaL_error(L, "LuaUserObj.NewIndex:rtclass->hasMethod return false.");
  }
  if (answer) {
    ReleaseBlock(&block);
    return luaL_error(L, "userdata '%s' already exist '%s' method, can not be set.", ClassName(self), name);
  }
  answer = 0;
  if (!GuardedHasProperty(L, &block, self, key, &answer)) {
    ReleaseBlock(&block);
    return luaL_error(L, "LuaUserObj.Index:rtclass->hasProperty return false.");
  }
  if (!answer) {
    ReleaseBlock(&block);
    PushOwnTable(L, 1, true);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    return 0;
  }
  ReadVariant(L, 3, value, false);
  int ok = GuardedSetProperty(L, &block, self, key, value);
  ReleaseBlock(&block);
  if (!ok)
    return luaL_error(L, "LuaUserObj.Index:rtclass->getProperty return false.");
  return 0;
}

int Call(lua_State* L) {
  RuntimeObject* self = CheckSelf(L, 1);
  VariantBlock block;
  int count = ReadArguments(L, 1, &block);
  RuntimeVariant* result = &block.slots[1];
  if (!GuardedInvokeDefault(L, &block, self, &block.slots[2], count, result)) {
    ReleaseBlock(&block);
    return luaL_error(L, "userdata '%s' can not be call.", ClassName(self));
  }
  PushVariant(L, result);
  ReleaseBlock(&block);
  return 1;
}

int Gc(lua_State* L) {
  RuntimeObject** slot = UserObjectSlot(L, 1);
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
  g_meta = lua_topointer(L, -1);
  g_metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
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
  RuntimeObject** slot = UserObjectSlot(L, index);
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
