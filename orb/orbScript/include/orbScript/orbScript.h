#pragma once
// The process's one Lua 5.3 interpreter state, the framework's error hook, and native objects in Lua.
//
// The context is made on the first call of any export and lives until orbCloseScriptContext (or the library's
// unloading); once closed it is never made again in this process and orbGetScriptContext gives null. Everything
// runs on the one thread that runs the scripts: no locks.
//
// What a script may touch: the standard libraries without _G, dofile, loadfile, os.execute, os.remove,
// os.rename, os.tmpname, os.exit, io.popen, package.loadlib and the C searchers of package.searchers; load
// takes text chunks only (a binary chunk can corrupt the interpreter).
#include <stdint.h>

struct lua_State;

// A native object that a framework library hands to Lua. The library only reads and counts it: every userdata
// that stands for the object holds one count, and the object is deleted (through its virtual destructor) when
// Lua has collected the last of them. Its class table stands in the Lua registry under className.
class ScriptObject {
 public:
  virtual ~ScriptObject() = default;
  int32_t refCount = 0;
  const char* className = nullptr;
};

typedef void (*orbErrorFunc)(intptr_t userValue, const char* message);

extern "C" {

lua_State* orbGetScriptContext();
void orbCloseScriptContext();
// A null callback switches reporting off. Gives 1.
int orbSetErrorFunc(intptr_t userValue, orbErrorFunc callback);
void orbDoError(const char* message);
// Leaves the object's userdata on top of the stack and gives 1; 0 with the stack unchanged when the object has
// no class name or its class name is no registry table.
int orbPushObj(ScriptObject* object);
// A registry reference to the object's userdata; LUA_NOREF (-2), with the stack unchanged, when it cannot be
// pushed.
int orbGetLuaObj(ScriptObject* object);
void orbReleaseLuaObj(int reference);
}
