/*
 * Exercises the native side of ScriptHub against a live Lua context: values go out to functions in
 * the global ScriptHub table, and native functions are put into that table and taken out again.
 * The fixture opens the module, then installs a take function that stores a text dump of its
 * argument in the global got, where a test reads it back. Reported errors travel through Collect
 * into g_errors, so a test can tell a silent refusal from a reported one. The final test uses no
 * fixture, so nothing in it opens the module first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ScriptHub/ScriptHub.h>
#include <lua.hpp>
#include <orbModule/orbModule.h>
#include <orbScript/orbScript.h>
#include <orbtest/LuaRun.h>

#include "testing/TestHome.h"

namespace {

using orbtest::GlobalText;
using orbtest::RunLua;

// Kept outside the fixture because Collect and Ping are plain functions with no fixture pointer to
// write through.
std::vector<std::string> g_errors;
int g_pings = 0;

void Collect(intptr_t, const char* message) { g_errors.emplace_back(message); }

int Ping(lua_State* L) {
  ++g_pings;
  // The count is taken before the push, so it covers the arguments alone: ping(1, 2) answers 2.
  lua_pushinteger(L, lua_gettop(L));
  return 1;
}

// A text form of any value, with the keys in a fixed order, that shows integer and float apart.
const char kDump[] = R"(
function dump(v)
  if type(v) ~= 'table' then return (math.type(v) or type(v)) .. ':' .. tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return type(a) .. tostring(a) < type(b) .. tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = '[' .. dump(k) .. ']=' .. dump(v[k]) end
  return '{' .. table.concat(parts, ',') .. '}'
end
ScriptHub.take = function(v) got = dump(v) end
)";

class ScriptHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orbSetErrorFunc(0, Collect);
    orbModuleInit(vocora::testing::ProgramDir().c_str());
    ASSERT_EQ(RunLua("assert(require('ScriptHub'))"), "");
    // Has to follow the require, as the chunk assigns into the ScriptHub table.
    ASSERT_EQ(RunLua(kDump), "");
    L = orbGetScriptContext();
    top = lua_gettop(L);
    // Drops whatever setup reported, so a test counts only its own errors.
    g_errors.clear();
  }
  // A test must leave the Lua stack as high as SetUp left it; a forgotten pop shows up here.
  void TearDown() override { EXPECT_EQ(lua_gettop(L), top); }

  lua_State* L = nullptr;
  int top = 0;
};
using ScriptHub = ScriptHubTest;

// Wraps the integer depth in that many one-element tables, inside out: 3 gives {{{3}}}, and 0
// gives the bare integer. Moving the value at each step avoids copying the whole chain again.
ScriptValue Nested(int depth) {
  ScriptValue v = ScriptValue::MakeInteger(depth);
  for (int i = 0; i < depth; ++i) {
    ScriptValue outer = ScriptValue::MakeTable();
    outer.array.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST_F(ScriptHub, ValuesReachTheScriptWithTheirShapes) {
  ScriptValue arrayAndMap = ScriptValue::MakeTable();
  arrayAndMap.array = {ScriptValue::MakeInteger(10), ScriptValue::MakeInteger(20)};
  arrayAndMap.map["a"] = ScriptValue::MakeBoolean(true);
  ScriptValue stringKeys = ScriptValue::MakeTable();
  stringKeys.array = {ScriptValue::MakeString("first")};
  // The text key 1 must stay apart from array index 1 instead of overwriting it.
  stringKeys.map["1"] = ScriptValue::MakeString("string key");
  ScriptValue nested = ScriptValue::MakeTable();
  nested.map["inner"] = arrayAndMap;
  nested.map["n"] = ScriptValue::MakeNumber(1.5);
  // The empty value at position 2 becomes nil, which a Lua table does not store, so the expected
  // dump shows only index 1.
  nested.array = {ScriptValue::MakeTable(), ScriptValue()};
  struct Case {
    ScriptValue value;
    const char* seen;
  } cases[] = {
      {arrayAndMap, "{[integer:1]=integer:10,[integer:2]=integer:20,[string:a]=boolean:true}"},
      {ScriptValue::MakeString(std::string("ab\0cd", 5)), "string:ab"},
      {stringKeys, "{[integer:1]=string:first,[string:1]=string:string key}"},
      {ScriptValue::MakeInteger(3), "integer:3"},
      {ScriptValue::MakeNumber(3), "float:3.0"},
      {ScriptValue(), "nil:nil"},
      {ScriptValue::MakeBoolean(false), "boolean:false"},
      {ScriptValue::MakeTable(), "{}"},
      {nested,
       "{[integer:1]={},[string:inner]={[integer:1]=integer:10,[integer:2]=integer:20,[string:a]=boolean:true},"
       "[string:n]=float:1.5}"},
      {Nested(3), "{[integer:1]={[integer:1]={[integer:1]=integer:3}}}"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's result, so a call that never reaches take cannot pass on an old
    // value.
    ASSERT_EQ(RunLua("got = 'not called'"), "");
    EXPECT_TRUE(scriptCallFunction("take", c.value));
    EXPECT_EQ(GlobalText("got"), c.seen);
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(ScriptHub, OnlyFunctionEntriesAreCalled) {
  ASSERT_EQ(RunLua("ScriptHub.number = 5; ScriptHub.text = 'x'; calls = 0;"
                   "setmetatable(ScriptHub, {__index = function(_, k) if k == 'meta' then "
                   "return function() calls = calls + 1 end end end})"),
            "");
  // The name missing reaches the __index handler too, which returns nothing for it and so yields
  // nil.
  for (const char* name : {"number", "text", "missing"})
    EXPECT_FALSE(scriptCallFunction(name, ScriptValue::MakeInteger(1))) << name;
  EXPECT_FALSE(scriptCallFunction(nullptr, ScriptValue()));
  // The entry is read with metamethods.
  EXPECT_TRUE(scriptCallFunction("meta", ScriptValue()));
  EXPECT_EQ(GlobalText("calls"), "1");
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(ScriptHub, ScriptErrorsGoToTheErrorCallback) {
  ASSERT_EQ(RunLua("ScriptHub.fails = function() error('boom') end;"
                   "ScriptHub.throws = function() error({}) end"),
            "");
  // True means that a function was found and called, not that it succeeded; the failure shows only
  // in the callback.
  EXPECT_TRUE(scriptCallFunction("fails", ScriptValue()));
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_GE(g_errors[0].size(), 4u);
  // Only the ending is compared, because Lua's error puts the source position before a string
  // message.
  EXPECT_EQ(g_errors[0].substr(g_errors[0].size() - 4), "boom");
  // The error value is a table with no text of its own, yet it must still produce one report.
  EXPECT_TRUE(scriptCallFunction("throws", ScriptValue()));
  EXPECT_EQ(g_errors.size(), 2u);
}

TEST_F(ScriptHub, NativeCallbacksAreRegisteredAndWithdrawn) {
  g_pings = 0;
  EXPECT_TRUE(scriptRegisterCallback("ping", Ping));
  ASSERT_EQ(RunLua("answer = ScriptHub.ping(1, 2)"), "");
  EXPECT_EQ(g_pings, 1);
  EXPECT_EQ(GlobalText("answer"), "2");
  EXPECT_TRUE(scriptUnRegisterCallback("ping"));
  EXPECT_EQ(GlobalText("nothing"), "nil");
  ASSERT_EQ(RunLua("entry = type(ScriptHub.ping)"), "");
  EXPECT_EQ(GlobalText("entry"), "nil");
  // The entry is nil by now, so the script call itself fails and the ping count stays at 1.
  EXPECT_NE(RunLua("ScriptHub.ping()"), "");
  EXPECT_EQ(g_pings, 1);
  EXPECT_FALSE(scriptRegisterCallback(nullptr, Ping));
  EXPECT_FALSE(scriptUnRegisterCallback(nullptr));
  // Without the global table there is nothing to register in.
  ASSERT_EQ(RunLua("ScriptHub = 5"), "");
  EXPECT_FALSE(scriptRegisterCallback("ping", Ping));
  EXPECT_FALSE(scriptUnRegisterCallback("ping"));
  EXPECT_FALSE(scriptCallFunction("take", ScriptValue()));
}

TEST_F(ScriptHub, DeepValuesArePushedUntilTheyNestTooDeep) {
  ASSERT_EQ(RunLua("ScriptHub.depth = function(v) local d = 0; while type(v) == 'table' do d = d + 1; v = v[1] end;"
                   "depth = d end"),
            "");
  EXPECT_TRUE(scriptCallFunction("depth", Nested(999)));
  EXPECT_EQ(GlobalText("depth"), "999");
  EXPECT_TRUE(g_errors.empty());
  // The refusal comes before the script function runs, so depth keeps its 999 from the call above.
  // The two depths only bracket the limit.
  EXPECT_FALSE(scriptCallFunction("depth", Nested(5000)));
  EXPECT_EQ(g_errors, std::vector<std::string>{"ScriptHub.scriptCallFunction:value nested too deep."});
  EXPECT_EQ(GlobalText("depth"), "999");
}

TEST_F(ScriptHub, OpeningAgainGivesAnEmptyTable) {
  ASSERT_EQ(RunLua("ScriptHub.old = function() end"), "");
  lua_State* state = orbGetScriptContext();
  luaopen_ScriptHub(state);
  // Neither the entry added here nor the take from SetUp may survive the second opening.
  EXPECT_FALSE(scriptCallFunction("old", ScriptValue()));
  EXPECT_FALSE(scriptCallFunction("take", ScriptValue()));
}

TEST(ScriptHubClosed, CallsBeforeOpeningTouchNothing) {
  EXPECT_FALSE(scriptCallFunction("take", ScriptValue::MakeInteger(1)));
  EXPECT_FALSE(scriptRegisterCallback("ping", Ping));
  EXPECT_FALSE(scriptUnRegisterCallback("ping"));
}

}  // namespace
