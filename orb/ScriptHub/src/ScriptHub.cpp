#include <ScriptHub/ScriptHub.h>

#include <stdint.h>

#include <algorithm>

#include <lua.hpp>
#include <orbScript/orbScript.h>

namespace {

lua_State* g_state = nullptr;

// Deeper values are refused: a host that builds them and a script that walks them both recurse.
constexpr size_t kMaxDepth = 1000;

// Pushes a scalar; false for a table.
bool PushScalar(lua_State* L, const ScriptValue& v) {
  switch (v.kind) {
    case ScriptValue::Boolean:
      lua_pushboolean(L, v.boolean);
      return true;
    case ScriptValue::Integer:
      lua_pushinteger(L, v.integer);
      return true;
    case ScriptValue::Number:
      lua_pushnumber(L, v.number);
      return true;
    case ScriptValue::String:
      lua_pushstring(L, v.string.c_str());  // a zero byte ends the text
      return true;
    case ScriptValue::Table:
      return false;
    default:
      lua_pushnil(L);
      return true;
  }
}

void NewTableFor(lua_State* L, const ScriptValue& v) {
  lua_createtable(L, static_cast<int>(std::min<size_t>(v.array.size(), INT32_MAX)),
                  static_cast<int>(std::min<size_t>(v.map.size(), INT32_MAX)));
}

// One table being filled: where it goes in its parent, and how far its own parts are.
struct Frame {
  const ScriptValue* value;
  size_t nextIndex;
  std::map<std::string, ScriptValue>::const_iterator nextEntry;
};

// The open tables of a push: a few levels in place, deeper ones on the heap.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  Frame& back() { return size_ <= kInPlace ? inPlace_[size_ - 1] : heap_[size_ - kInPlace - 1]; }
  void push_back(const Frame& f) {
    if (size_ < kInPlace)
      inPlace_[size_] = f;
    else
      heap_.push_back(f);
    ++size_;
  }
  void pop_back() {
    if (size_ > kInPlace)
      heap_.pop_back();
    --size_;
  }

 private:
  static constexpr size_t kInPlace = 8;
  Frame inPlace_[kInPlace];
  std::vector<Frame> heap_;
  size_t size_ = 0;
};

// Pushes the value without recursion; false (stack as it was) when it nests too deep for the stack.
bool PushValue(lua_State* L, const ScriptValue& root) {
  int top = lua_gettop(L);
  if (!lua_checkstack(L, 3))
    return false;
  if (PushScalar(L, root))
    return true;
  FrameStack frames;
  NewTableFor(L, root);
  frames.push_back({&root, 0, root.map.begin()});
  while (!frames.empty()) {
    Frame& f = frames.back();
    const ScriptValue* child = nullptr;
    bool inArray = f.nextIndex < f.value->array.size();
    if (inArray) {
      child = &f.value->array[f.nextIndex];
    } else if (f.nextEntry != f.value->map.end()) {
      lua_pushlstring(L, f.nextEntry->first.data(), f.nextEntry->first.size());
      child = &f.nextEntry->second;
    } else {
      // Done: the table is on top; store it in its parent (below it the parent's pending key, if any).
      frames.pop_back();
      if (frames.empty())
        break;
      Frame& parent = frames.back();
      if (parent.nextIndex < parent.value->array.size()) {
        lua_rawseti(L, -2, static_cast<lua_Integer>(++parent.nextIndex));
      } else {
        lua_rawset(L, -3);
        ++parent.nextEntry;
      }
      continue;
    }
    if (child->kind == ScriptValue::Table) {
      if (frames.size() >= kMaxDepth || !lua_checkstack(L, 4)) {
        lua_settop(L, top);
        return false;
      }
      NewTableFor(L, *child);
      frames.push_back({child, 0, child->map.begin()});
      continue;
    }
    PushScalar(L, *child);
    if (inArray) {
      lua_rawseti(L, -2, static_cast<lua_Integer>(++f.nextIndex));
    } else {
      lua_rawset(L, -3);
      ++f.nextEntry;
    }
  }
  return true;
}

// Fetches ScriptHub[name] with metamethods: (name) -> value, or nothing when ScriptHub is not a table.
int FetchEntry(lua_State* L) {
  if (lua_getglobal(L, "ScriptHub") != LUA_TTABLE)
    return 0;
  lua_pushvalue(L, 1);
  lua_gettable(L, -2);
  return 1;
}

// Pushes ScriptHub[name] without a protected call when neither the globals nor ScriptHub have a metatable,
// where nothing can raise; false (nothing pushed) when a metamethod may be involved.
bool FetchEntryRaw(lua_State* L, const char* name) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  if (lua_getmetatable(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  if (lua_getfield(L, -1, "ScriptHub") != LUA_TTABLE) {
    lua_remove(L, -2);  // leave the non-table for the caller's check
    return true;
  }
  if (lua_getmetatable(L, -1)) {
    lua_pop(L, 3);
    return false;
  }
  lua_getfield(L, -1, name);
  lua_replace(L, -3);
  lua_pop(L, 1);
  return true;
}

void ReportTop(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  orbDoError(text ? text : "(error object is not a string)");
}

// Pushes the ScriptHub table; false (nothing pushed) when the global is not a table.
bool PushHub(lua_State* L) {
  if (lua_getglobal(L, "ScriptHub") == LUA_TTABLE)
    return true;
  lua_pop(L, 1);
  return false;
}

}  // namespace

extern "C" {

int luaopen_ScriptHub(lua_State* L) {
  lua_newtable(L);
  lua_setglobal(L, "ScriptHub");
  g_state = L;
  return 0;
}

bool scriptCallFunction(const char* name, ScriptValue value) {
  lua_State* L = g_state;
  if (!L || !name || orbGetScriptContext() != L)
    return false;
  int top = lua_gettop(L);
  if (!lua_checkstack(L, 4))
    return false;
  if (!FetchEntryRaw(L, name)) {
    lua_pushcfunction(L, FetchEntry);
    lua_pushstring(L, name);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      ReportTop(L);
      lua_settop(L, top);
      return false;
    }
  }
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, top);
    return false;
  }
  // The function stays on the stack under the call's frame while it runs, whatever the script does to its entry.
  if (!PushValue(L, value)) {
    orbDoError("ScriptHub.scriptCallFunction:value nested too deep.");
    lua_settop(L, top);
    return false;
  }
  if (lua_pcall(L, 1, 0, 0) != LUA_OK)
    ReportTop(L);
  lua_settop(L, top);
  return true;
}

bool scriptRegisterCallback(const char* name, lua_CFunction fn) {
  lua_State* L = g_state;
  if (!L || !name || orbGetScriptContext() != L || !PushHub(L))
    return false;
  lua_pushstring(L, name);
  if (fn)
    lua_pushcfunction(L, fn);
  else
    lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  return true;
}

bool scriptUnRegisterCallback(const char* name) { return scriptRegisterCallback(name, nullptr); }

}  // extern "C"
