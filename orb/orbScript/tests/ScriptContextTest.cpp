/*
 * Checks the script context through its exported functions: the libraries a script is left with,
 * the error hook, and how native objects live in Lua as userdata. The tests share the one context
 * of the process, so registry classes, globals and widgets from one test can still be there in the
 * next. Tests that count destructions therefore collect garbage before they reset the counter.
 * ClosedContextIsNotMadeAgain ends the context for good, so a test that runs after it in the same
 * process gets null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>
#include <orbScript/orbScript.h>
#include <orbtest/LuaRun.h>

namespace {

std::vector<std::string> g_errors;

// The value 77 matches the one given to orbSetErrorFunc and shows that it is handed through
// unchanged.
void CollectError(intptr_t user, const char* message) {
  EXPECT_EQ(user, 77);
  g_errors.emplace_back(message);
}

using orbtest::GlobalText;
using orbtest::RunLua;

// Shared by the widgets that name no counter of their own, including ones left over from earlier
// tests.
int g_destroyed = 0;

// Counts its own destruction in *counter (g_destroyed unless told otherwise).
class Widget : public ScriptObject {
 public:
  // Only the pointer to the name is kept, so the text must outlive the widget; the tests pass
  // literals. The counter must outlive it too, because the destructor writes to it.
  explicit Widget(const char* name, int* counter = &g_destroyed) : counter_(counter) { className = name; }
  ~Widget() override { ++*counter_; }

 private:
  int* counter_;
};

// Makes registry[name] a class table with one method.
void MakeClass(const char* name) {
  // Each call puts a fresh table under the name, without mark or cache, so the next push prepares
  // the class again. Userdata made earlier keep the old table as their metatable.
  lua_State* L = orbGetScriptContext();
  lua_newtable(L);
  lua_pushcfunction(L, [](lua_State* L) -> int {
    lua_pushliteral(L, "hello");
    return 1;
  });
  lua_setfield(L, -2, "Hello");
  lua_setfield(L, LUA_REGISTRYINDEX, name);
}

// The global keeps the userdata alive, and with it the object, until the global is replaced or the
// context is closed.
void SetGlobalObject(const char* global, ScriptObject* object) {
  lua_State* L = orbGetScriptContext();
  ASSERT_EQ(orbPushObj(object), 1);
  lua_setglobal(L, global);
}

// tostring turns a missing function into the text nil, so present and removed names can be
// compared in the same way.
TEST(ScriptContext, FreshContextHasTheRestrictedLibraries) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"tostring(_G)", "nil"},
      {"tostring(dofile)", "nil"},
      {"tostring(loadfile)", "nil"},
      {"tostring(os.execute)", "nil"},
      {"tostring(os.remove)", "nil"},
      {"tostring(os.rename)", "nil"},
      {"tostring(os.tmpname)", "nil"},
      {"tostring(os.exit)", "nil"},
      {"tostring(io.popen)", "nil"},
      {"tostring(package.loadlib)", "nil"},
      {"tostring(#package.searchers)", "2"},
      {"type(os.time())", "number"},
      {"string.format('%d-%s', 7, 'x')", "7-x"},
      {"type(io.open)", "function"},
      {"type(debug.traceback)", "function"},
      {"type(math.floor)", "function"},
      {"type(table.concat)", "function"},
      {"math.type(3)", "integer"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunLua(std::string("result = ") + c.expression), "") << c.expression;
    EXPECT_EQ(GlobalText("result"), c.expected) << c.expression;
  }
  // The checks themselves must leave nothing behind on the shared stack.
  EXPECT_EQ(lua_gettop(orbGetScriptContext()), 0);
}

TEST(ScriptContext, DoorsToCommandsAndNativeLibrariesAreClosed) {
  // load raises no error for a refused chunk but gives nil and a message, so the scripts pass that
  // message to error() to make it visible here. The removed searchers are nil, so calling them
  // fails before a library is looked for.
  struct Case {
    const char* code;
    const char* errorPart;
  } cases[] = {
      {"io.popen('true')", "popen"},
      {"package.loadlib('/lib/x86_64-linux-gnu/libc.so.6', 'puts')", "loadlib"},
      // The C searcher, called directly, would load a library from package.cpath.
      {"local s = package.searchers[3]; s('socket')", "nil value"},
      {"local s = package.searchers[4]; s('socket.core')", "nil value"},
      {"local f, e = load(string.dump(function() return 1 end)); error(e)", "binary chunk"},
      {"local f, e = load(string.dump(function() return 1 end), 'x', 'b'); error(e)", "binary chunk"},
      {"local f, e = load(string.dump(function() return 1 end), 'x', 'bt', {}); error(e)", "binary chunk"},
  };
  for (const Case& c : cases) {
    std::string error = RunLua(c.code);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.code << " gave: " << error;
  }
  // The library's own load is kept nowhere a script could find it.
  ASSERT_EQ(RunLua("result = tostring((debug.getupvalue(load, 1)))"), "");
  // TextLoad is a C function without upvalues, so getupvalue gives nothing and the extra
  // parentheses turn that into nil.
  EXPECT_EQ(GlobalText("result"), "nil");
  // A text chunk with the mode "b" is refused as the library's load refuses it.
  EXPECT_NE(RunLua("local f, e = load('return 1', 'x', 'b'); error(e)").find("text chunk"), std::string::npos);
  // Text chunks still load, with a name and an environment of their own, and from a reader function.
  ASSERT_EQ(RunLua("local env = {y = 4}; local f = assert(load('return y', 'chunk', 'bt', env)); result = f()"), "");
  // y exists only in env, so the 4 shows that the fourth argument became the chunk's environment.
  EXPECT_EQ(GlobalText("result"), "4");
  ASSERT_EQ(RunLua("result = load('return 1 + 1')()"), "");
  EXPECT_EQ(GlobalText("result"), "2");
  ASSERT_EQ(RunLua("local parts = {'return ', '6', ' * 7'}; local i = 0;"
                   "result = load(function() i = i + 1; return parts[i] end)()"),
            "");
  // The pieces join to "return 6 * 7", and parts[4] is nil, which ends the chunk.
  EXPECT_EQ(GlobalText("result"), "42");
  ASSERT_EQ(RunLua("local f, e = load(string.dump(function() end)); result = e"), "");
  EXPECT_NE(GlobalText("result").find("attempt to load a binary chunk"), std::string::npos);
  ASSERT_EQ(RunLua("local f, e = load('syntax error here'); result = tostring(f) .. ' ' .. e"), "");
  // The text must start this way: nil is the first result of load, and the chunk is named after
  // its own source because no name was given.
  EXPECT_EQ(GlobalText("result").rfind("nil [string \"syntax error here\"]", 0), 0u);
  // A reader's binary chunk is refused too.
  ASSERT_EQ(RunLua("local d = string.dump(function() return 1 end); local done = false;"
                   "local f, e = load(function() if done then return nil end; done = true; return d end);"
                   "result = e"),
            "");
  // The reader hands over the whole dump in one piece and then nil, so the refusal comes from the
  // mode check and not from a broken chunk.
  EXPECT_NE(GlobalText("result").find("binary chunk"), std::string::npos);
}

TEST(ScriptContext, ErrorFuncGetsMessagesUntilSwitchedOff) {
  g_errors.clear();
  // Must come before orbSetErrorFunc: with no callback set the message is lost and is not kept for
  // a later one.
  orbDoError("dropped: no callback yet");
  EXPECT_EQ(orbSetErrorFunc(77, CollectError), 1);
  orbDoError("first");
  orbDoError("second");
  EXPECT_EQ(orbSetErrorFunc(0, nullptr), 1);
  orbDoError("off again");
  // Only the two messages sent while the callback was set arrive, in the order they were sent.
  EXPECT_EQ(g_errors, (std::vector<std::string>{"first", "second"}));
}

TEST(ScriptContext, PushingOneObjectTwiceGivesOneUserdataAndOneCount) {
  lua_State* L = orbGetScriptContext();
  MakeClass("WidgetClass");
  auto* widget = new Widget("WidgetClass");
  ASSERT_EQ(orbPushObj(widget), 1);
  ASSERT_EQ(orbPushObj(widget), 1);
  EXPECT_EQ(lua_gettop(L), 2);
  // Both slots hold the same userdata block, which the second push found in the class's cache.
  // That is why the count below is 1 and not 2.
  EXPECT_EQ(lua_touserdata(L, 1), lua_touserdata(L, 2));
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  EXPECT_EQ(widget->refCount, 1);
  lua_settop(L, 0);
}

TEST(ScriptContext, DestructorRunsOnceAfterCollection) {
  lua_State* L = orbGetScriptContext();
  MakeClass("WidgetClass");
  // Clears out widgets of earlier tests first; collected later, they would be added to
  // g_destroyed.
  lua_gc(L, LUA_GCCOLLECT, 0);
  g_destroyed = 0;
  auto* widget = new Widget("WidgetClass");
  ASSERT_EQ(orbPushObj(widget), 1);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // The second collection must not run the destructor again, so the count stays at 1.
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(g_destroyed, 1);
  // A second object of the class is independent of the first.
  auto* other = new Widget("WidgetClass");
  ASSERT_EQ(orbPushObj(other), 1);
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // One more than before: the new widget got a userdata and a count of its own.
  EXPECT_EQ(g_destroyed, 2);
}

TEST(ScriptContext, ObjectsThatCannotBePushedLeaveTheStackAlone) {
  lua_State* L = orbGetScriptContext();
  // A marker at the bottom of the stack; after each refused push it must still be the only value.
  lua_pushinteger(L, 5);
  lua_pushnumber(L, 1);
  // Gives one class name a registry value that is no table, which must be refused just like a
  // missing one.
  lua_setfield(L, LUA_REGISTRYINDEX, "NotATable");
  // These widgets may live on the C++ stack only because the push is refused: no userdata takes a
  // count, so Lua never deletes them.
  Widget noName(nullptr);
  Widget noTable("NoSuchClass");
  Widget numberClass("NotATable");
  for (Widget* w : {&noName, &noTable, &numberClass}) {
    EXPECT_EQ(orbPushObj(w), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(orbGetLuaObj(w), LUA_NOREF);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 5);
    EXPECT_EQ(w->refCount, 0);
  }
  EXPECT_EQ(orbPushObj(nullptr), 0);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
}

TEST(ScriptContext, GetLuaObjKeepsTheUserdataUntilReleased) {
  lua_State* L = orbGetScriptContext();
  MakeClass("WidgetClass");
  lua_gc(L, LUA_GCCOLLECT, 0);
  g_destroyed = 0;
  auto* widget = new Widget("WidgetClass");
  int ref = orbGetLuaObj(widget);
  ASSERT_NE(ref, LUA_NOREF);
  // Taking the reference pops the userdata, so from here on only the registry keeps it alive.
  EXPECT_EQ(lua_gettop(L), 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(g_destroyed, 0);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  ASSERT_EQ(orbPushObj(widget), 1);
  // The referenced userdata and the newly pushed one are the same, since the cache still knows the
  // object.
  EXPECT_TRUE(lua_rawequal(L, 1, 2));
  // The two stack slots have to go before the release, or they would keep the widget alive through
  // the collection.
  lua_settop(L, 0);
  orbReleaseLuaObj(ref);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ScriptContext, FieldsBelongToOneObjectAndMethodsToTheClass) {
  MakeClass("WidgetClass");
  SetGlobalObject("a", new Widget("WidgetClass"));
  SetGlobalObject("b", new Widget("WidgetClass"));
  ASSERT_EQ(RunLua("a.x = 5; a[7] = 'seven'; "
                "result = tostring(a.x) .. ',' .. tostring(b.x) .. ',' .. a:Hello() .. ',' .. a[7] .. ',' .. "
                "tostring(b.Hello == a.Hello) .. ',' .. a:GetType() .. ',' .. tostring(a.missing)"),
            "");
  // The field x stays with a, and b sees nil. The key 7 is stored and read as the text "7". Hello
  // is found in the class table for both objects, so the two functions are equal.
  EXPECT_EQ(GlobalText("result"), "5,nil,hello,seven,true,WidgetClass,nil");
  // A class field is never overwritten through an object: the object gets its own field.
  ASSERT_EQ(RunLua("a.Hello = 1; result = tostring(a.Hello) .. ',' .. b:Hello()"), "");
  // The write put 1 into a's own table, which is searched first, while b still reaches the method.
  EXPECT_EQ(GlobalText("result"), "1,hello");
  lua_State* L = orbGetScriptContext();
  // Reads the class table directly, past the objects, to see that its Hello is still the function.
  lua_getfield(L, LUA_REGISTRYINDEX, "WidgetClass");
  lua_getfield(L, -1, "Hello");
  EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
  lua_settop(L, 0);
}

TEST(ScriptContext, IndexKeysMustBeStrings) {
  MakeClass("WidgetClass");
  SetGlobalObject("a", new Widget("WidgetClass"));
  // Reading and writing check the key separately, so each has its own case. A table and a boolean
  // have no text form that luaL_checkstring would take, whereas a number does.
  EXPECT_NE(RunLua("local v = a[{}]").find("string expected, got table"), std::string::npos);
  EXPECT_NE(RunLua("a[true] = 1").find("string expected, got boolean"), std::string::npos);
}

TEST(ScriptContext, GetTypeChecksItsArgument) {
  MakeClass("WidgetClass");
  SetGlobalObject("a", new Widget("WidgetClass"));
  // The order matters: the last case takes the metatable off io.stdout for good, while the case
  // before it needs that metatable to be there and to lack the object mark. debug.setmetatable
  // gives back its first argument, so the expression goes on to io.stdout.
  struct Case {
    const char* code;
    const char* errorPart;
  } cases[] = {
      {"a.GetType(5)", "bad argument #1 to 'GetType' (userdata expected, got number)"},
      {"a.GetType(io.stdout)", "expect 'orbobject'"},
      {"a.GetType(debug.setmetatable(io.stdout, nil) and io.stdout)", "userdata has no metatable"},
  };
  for (const Case& c : cases) {
    std::string error = RunLua(c.code);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.code << " gave: " << error;
  }
  // The same as a:GetType(), with the object passed by hand.
  ASSERT_EQ(RunLua("result = a.GetType(a)"), "");
  EXPECT_EQ(GlobalText("result"), "WidgetClass");
}

TEST(ScriptContext, ClosedContextIsNotMadeAgain) {
  ASSERT_NE(orbGetScriptContext(), nullptr);
  MakeClass("WidgetClass");
  // A counter of the test's own, so that other widgets destroyed by the close are not counted.
  int destroyed = 0;
  SetGlobalObject("a", new Widget("WidgetClass", &destroyed));
  orbCloseScriptContext();
  // Closing the state runs the finalizers, so the widget is deleted although the global a still
  // held it.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(orbGetScriptContext(), nullptr);
  // A second close finds no state and does nothing.
  orbCloseScriptContext();
  EXPECT_EQ(orbGetScriptContext(), nullptr);
}

}  // namespace
