#pragma once
// The script service: the global Lua table "ScriptHub" where the host puts native functions for scripts and
// scripts put functions for the host. Opened by the module loader through luaopen_ScriptHub; every export runs
// on the thread that runs the scripts.
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

// A structured value for scriptCallFunction. It owns its payload; copying copies the whole tree.
struct ScriptValue {
  enum Kind { Nil = 0, Boolean = 1, Integer = 2, Number = 3, String = 4, Table = 5 };

  Kind kind = Nil;
  bool boolean = false;
  int32_t integer = 0;
  double number = 0;
  std::string string;
  std::vector<ScriptValue> array;            // at the integer keys 1..n
  std::map<std::string, ScriptValue> map;  // string keys, in ascending byte order

  static ScriptValue MakeBoolean(bool b) {
    ScriptValue v;
    v.kind = Boolean;
    v.boolean = b;
    return v;
  }
  static ScriptValue MakeInteger(int32_t i) {
    ScriptValue v;
    v.kind = Integer;
    v.integer = i;
    return v;
  }
  static ScriptValue MakeNumber(double d) {
    ScriptValue v;
    v.kind = Number;
    v.number = d;
    return v;
  }
  static ScriptValue MakeString(std::string s) {
    ScriptValue v;
    v.kind = String;
    v.string = std::move(s);
    return v;
  }
  static ScriptValue MakeTable() {
    ScriptValue v;
    v.kind = Table;
    return v;
  }
};

extern "C" {

// Makes a new empty global table "ScriptHub" and remembers the state; no Lua results.
int luaopen_ScriptHub(lua_State* L);
// Calls ScriptHub[name](value) in a protected call; a raised error goes to orbDoError. True when the entry was
// a function and was called; false when it was not, before the module is opened, or when the value nests
// deeper than the script context can take (reported).
bool scriptCallFunction(const char* name, ScriptValue value);
// ScriptHub[name] = fn (raw). False before the module is opened, for a null name, or when the global
// "ScriptHub" is not a table.
bool scriptRegisterCallback(const char* name, lua_CFunction fn);
// ScriptHub[name] = nil, so that a script call can no longer reach native code.
bool scriptUnRegisterCallback(const char* name);
}
