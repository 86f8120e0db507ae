/*
 * Keeps one Lua state for the process and puts native objects into it as userdata. The first call
 * that needs the state creates it: the libraries are opened, then CloseDoors takes functions away
 * from scripts and swaps load for TextLoad. orbPushObj finds the class table in the registry,
 * prepares it once and reuses or makes the object's userdata, whose reads, writes and collection
 * then go through ObjectIndex, ObjectNewIndex and ObjectGc. The class table is both the metatable
 * and the method table, so it must stand in the registry before the first push.
 */
#include <orbScript/orbScript.h>

#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include <lua.hpp>

namespace {

// The one context of the process. Closed at the library's unloading when the host did not close it first.
class ScriptContext {
 public:
  ~ScriptContext() { Close(); }

  lua_State* State() {
    if (!created_)
      Create();
    return state_;
  }
  void Close();
  void SetError(intptr_t user, orbErrorFunc callback) {
    State();
    user_ = user;
    callback_ = callback;
  }
  // A message without a callback is dropped, and a null message reaches the callback as empty
  // text.
  void Report(const char* message) {
    State();
    if (callback_)
      callback_(user_, message ? message : "");
  }
  int DefaultTable() const { return defaultTable_; }

 private:
  void Create();

  // Set once and never cleared. It tells a context not yet made from one that was closed or could
  // not be made, since state_ is null in all three cases.
  bool created_ = false;
  lua_State* state_ = nullptr;
  intptr_t user_ = 0;
  int defaultTable_ = -1;
  orbErrorFunc callback_ = nullptr;
};

ScriptContext g_context;

// The first two names are keys in a class table: the mark says that the class is prepared, the
// second holds its userdata cache. The third marks a table that belongs to one object alone.
const char kObjectMark[] = "__orbobject";
const char kUserCache[] = "__orbuserdata";
const char kOwnTableMark[] = "__orbuserenv";

// Slot where the reader keeps the piece it handed to lua_load, so that it is not collected meanwhile.
constexpr int kReaderSlot = 5;

// Calls the script's reader function in slot 1 for the next piece; nil ends the chunk.
const char* ReadPiece(lua_State* L, void*, size_t* size) {
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1))
    luaL_error(L, "reader function must return a string");
  // A number is accepted too and is turned into a string inside the slot, so the pointer given
  // back belongs to a value that the slot keeps alive until the next piece replaces it.
  lua_replace(L, kReaderSlot);
  return lua_tolstring(L, kReaderSlot, size);
}

// load(chunk [, chunkname [, mode [, env]]]) for text chunks only: "b" is taken out of the mode, so a binary
// chunk is refused as with the mode "t". The library's own load is not kept anywhere a script could reach.
int TextLoad(lua_State* L) {
  std::string mode = luaL_optstring(L, 3, "bt");
  // The default "bt" becomes "t". A plain "b" becomes an empty mode, which refuses text chunks as
  // well.
  mode.erase(std::remove(mode.begin(), mode.end(), 'b'), mode.end());
  // Must be read before the lua_settop below, which fills a missing fourth argument with nil. An
  // env given as nil still counts as given.
  bool hasEnv = !lua_isnone(L, 4);
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  int status;
  if (text) {
    const char* name = luaL_optstring(L, 2, text);
    status = luaL_loadbufferx(L, text, length, name, mode.c_str());
  } else {
    const char* name = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, kReaderSlot);
    status = lua_load(L, ReadPiece, nullptr, name, mode.c_str());
  }
  if (status != LUA_OK) {
    // The message is on top; nil goes under it to give the usual pair of nil and message.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  if (hasEnv) {
    // The first upvalue of a loaded chunk is its _ENV. When there is no upvalue to set,
    // lua_setupvalue leaves the value on the stack and it has to be popped here.
    lua_pushvalue(L, 4);
    if (!lua_setupvalue(L, -2, 1))
      lua_pop(L, 1);
  }
  return 1;
}

// Must run after the libraries are opened, because opening them sets these names. lua_getglobal
// pushes a value whether or not it is a table, so the pops stand outside the checks.
void CloseDoors(lua_State* L) {
  lua_pushnil(L);
  lua_setglobal(L, "_G");
  lua_pushnil(L);
  lua_setglobal(L, "dofile");
  lua_pushnil(L);
  lua_setglobal(L, "loadfile");
  if (lua_getglobal(L, "os") == LUA_TTABLE) {
    for (const char* name : {"execute", "remove", "rename", "tmpname", "exit"}) {
      lua_pushnil(L);
      lua_setfield(L, -2, name);
    }
  }
  lua_pop(L, 1);
  // Script text must not pick a command or a native library to run.
  if (lua_getglobal(L, "io") == LUA_TTABLE) {
    lua_pushnil(L);
    lua_setfield(L, -2, "popen");
  }
  lua_pop(L, 1);
  if (lua_getglobal(L, "package") == LUA_TTABLE) {
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    if (lua_getfield(L, -1, "searchers") == LUA_TTABLE) {
      // Keep the preload and the Lua-file searchers; the others load libraries from package.cpath.
      for (lua_Integer i = static_cast<lua_Integer>(lua_rawlen(L, -1)); i > 2; --i) {
        // Goes from the end down: of the four searchers in Lua 5.3, entries 4 and 3 are cleared
        // and the length becomes 2.
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, TextLoad);
  lua_setglobal(L, "load");
}

void ScriptContext::Create() {
  // Set before the attempt, so a failed luaL_newstate is not tried again and State() goes on
  // giving null.
  created_ = true;
  state_ = luaL_newstate();
  if (!state_)
    return;
  lua_State* L = state_;
  luaL_openlibs(L);
  const luaL_Reg again[] = {{"_G", luaopen_base},          {LUA_TABLIBNAME, luaopen_table},
                            {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
                            {LUA_DBLIBNAME, luaopen_debug},   {LUA_OSLIBNAME, luaopen_os}};
  for (const luaL_Reg& lib : again) {
    // The libraries are already loaded, so this only sets their globals again. Each call leaves
    // the library's table on the stack, which lua_settop then clears.
    luaL_requiref(L, lib.name, lib.func, 1);
  }
  lua_settop(L, 0);
  CloseDoors(L);
  lua_newtable(L);
  // One shared table that every new userdata gets as its user value. It carries no own-table mark,
  // so it is never taken for an object's fields.
  defaultTable_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

void ScriptContext::Close() {
  if (!state_)
    return;
  lua_State* L = state_;
  if (defaultTable_ != -1)
    luaL_unref(L, LUA_REGISTRYINDEX, defaultTable_);
  defaultTable_ = -1;
  // Finalizers that run inside lua_close may still ask for the context: they see it closing.
  lua_close(L);
  state_ = nullptr;
}

// Gives the object behind argument 1 or raises a Lua error. The result is null once ObjectGc has
// emptied the slot.
ScriptObject* CheckObject(lua_State* L) {
  luaL_checktype(L, 1, LUA_TUSERDATA);
  if (!lua_getmetatable(L, 1))
    luaL_error(L, "userdata has no metatable");
  lua_getfield(L, -1, kObjectMark);
  bool marked = lua_toboolean(L, -1);
  lua_pop(L, 2);
  if (!marked)
    luaL_error(L, "expect 'orbobject'");
  return *static_cast<ScriptObject**>(lua_touserdata(L, 1));
}

// Pushes the object's own table, or nil when it has none.
bool PushOwnTable(lua_State* L, int index) {
  // On false the user value is popped again and the stack is as before; only on true does a table
  // stay on top.
  if (lua_getuservalue(L, index) == LUA_TTABLE) {
    lua_getfield(L, -1, kOwnTableMark);
    bool own = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (own)
      return true;
  }
  lua_pop(L, 1);
  return false;
}

// Looks in the object's own table first and then in the class table, so a field of the object
// hides a method of the same name. luaL_checkstring turns a number key into its text in place, so
// a[7] and a["7"] are one field.
int ObjectIndex(lua_State* L) {
  luaL_checkstring(L, 2);
  if (PushOwnTable(L, 1)) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL)
      return 1;
    lua_pop(L, 2);
  }
  if (lua_getmetatable(L, 1)) {
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

int ObjectNewIndex(lua_State* L) {
  luaL_checkstring(L, 2);
  luaL_checktype(L, 1, LUA_TUSERDATA);
  // The first write gives the object a table of its own in place of the shared one, which must
  // stay unwritten or the field would show up in other objects.
  if (!PushOwnTable(L, 1)) {
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, kOwnTableMark);
    lua_pushvalue(L, -1);
    lua_setuservalue(L, 1);
  }
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_rawset(L, -3);
  return 0;
}

// Emptying the slot before the count goes down makes a second call for the same userdata do
// nothing.
int ObjectGc(lua_State* L) {
  auto* slot = static_cast<ScriptObject**>(lua_touserdata(L, 1));
  if (!slot || !*slot)
    return 0;
  ScriptObject* object = *slot;
  *slot = nullptr;
  if (--object->refCount <= 0)
    delete object;
  return 0;
}

int ObjectGetType(lua_State* L) {
  ScriptObject* object = CheckObject(L);
  lua_pushstring(L, object && object->className ? object->className : "");
  return 1;
}

// Gives the class table the object functions on the first push of any object of the class (class table on top).
void PrepareClass(lua_State* L) {
  if (lua_getfield(L, -1, kObjectMark) != LUA_TNIL) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, kObjectMark);
  // A class that brings its own __index keeps it, while __newindex, __gc and GetType are set
  // whatever was there.
  if (lua_getfield(L, -1, "__index") == LUA_TNIL) {
    lua_pushcfunction(L, ObjectIndex);
    lua_setfield(L, -3, "__index");
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, ObjectNewIndex);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, ObjectGc);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, ObjectGetType);
  lua_setfield(L, -2, "GetType");
}

}  // namespace

extern "C" {

lua_State* orbGetScriptContext() { return g_context.State(); }

void orbCloseScriptContext() { g_context.Close(); }

int orbSetErrorFunc(intptr_t userValue, orbErrorFunc callback) {
  g_context.SetError(userValue, callback);
  return 1;
}

void orbDoError(const char* message) { g_context.Report(message); }

int orbPushObj(ScriptObject* object) {
  lua_State* L = g_context.State();
  if (!L || !object || !object->className)
    return 0;
  if (!lua_checkstack(L, 4))
    return 0;
  if (lua_getfield(L, LUA_REGISTRYINDEX, object->className) != LUA_TTABLE) {
    lua_pop(L, 1);
    return 0;
  }
  // Has to come before lua_setmetatable below: Lua marks a userdata for finalization only if __gc
  // is already in the metatable at that moment.
  PrepareClass(L);
  // The cache is its own metatable with weak values, so it finds a living userdata again without
  // keeping it alive.
  if (lua_getfield(L, -1, kUserCache) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, kUserCache);
  }
  // class table, cache
  lua_pushlightuserdata(L, object);
  // The object's address is the key. A hit gives the same userdata and leaves the count alone; a
  // miss makes a new one that holds one count.
  if (lua_rawget(L, -2) != LUA_TUSERDATA) {
    lua_pop(L, 1);
    auto* slot = static_cast<ScriptObject**>(lua_newuserdata(L, sizeof(ScriptObject*)));
    *slot = object;
    ++object->refCount;
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
    lua_pushvalue(L, -3);
    lua_setmetatable(L, -2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_context.DefaultTable());
    lua_setuservalue(L, -2);
  }
  // Puts the userdata where the class table was; popping the cache then leaves exactly one new
  // value.
  lua_replace(L, -3);
  lua_pop(L, 1);
  return 1;
}

int orbGetLuaObj(ScriptObject* object) {
  lua_State* L = g_context.State();
  if (!orbPushObj(object))
    return LUA_NOREF;
  // luaL_ref pops the userdata and holds it strongly, unlike the cache.
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void orbReleaseLuaObj(int reference) {
  lua_State* L = g_context.State();
  // After the close there is nothing left to release. luaL_unref ignores LUA_NOREF, so the result
  // of a failed orbGetLuaObj may be passed here.
  if (L)
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
}

}  // extern "C"
