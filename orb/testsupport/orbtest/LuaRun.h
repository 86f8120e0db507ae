#pragma once
// Helpers of the framework's test programs: run script text in the process's script context and read globals.
#include <string>

#include <lua.hpp>
#include <orbScript/orbScript.h>

namespace orbtest {

// Runs a chunk in a protected call; "" on success, else the error text. The stack is left as it was.
inline std::string RunLua(const std::string& code) {
  lua_State* L = orbGetScriptContext();
  int top = lua_gettop(L);
  std::string error;
  if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error without text)";
  lua_settop(L, top);
  return error;
}

// The global as tostring() shows it.
inline std::string GlobalText(const char* name) {
  lua_State* L = orbGetScriptContext();
  lua_getglobal(L, "tostring");
  lua_getglobal(L, name);
  lua_call(L, 1, 1);
  std::string text = lua_tostring(L, -1);
  lua_pop(L, 1);
  return text;
}

}  // namespace orbtest
