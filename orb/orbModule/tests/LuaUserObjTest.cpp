/*
 * Exercises objects of module-defined classes from two sides: scripts run against a global
 * userdata, and direct calls through the host table. A Recorded keeps what the class slots were
 * handed and how often they ran, and the tests compare it with the globals a script left behind.
 * An object is created with the module's reference, gains a second count while a userdata stands
 * for it, and is destructed once both are gone. So a test has to withdraw the global and also
 * release its own reference.
 */
#include "TestClass.h"

namespace {

using namespace orbtest;

class LuaUserObj : public HostTest {
 protected:
  // A module object of class Counter published as the global name; the module keeps its reference.
  RuntimeObject* Publish(const char* name, Recorded& r, RuntimeClass* c = nullptr) {
    // Starts null so the check after creation can tell that an object was really written.
    RuntimeObject* o = nullptr;
    Host()->CreateLuaObject(&r, c ? c : &Class("Counter"), &o);
    EXPECT_NE(o, nullptr);
    Text n(name);
    EXPECT_EQ(Host()->RegisterObject(n.handle(), o), 1);
    return o;
  }
  // Takes away the global only; the module's reference stays, so the caller still owes a
  // ReleaseObject.
  void Withdraw(const char* name, RuntimeObject* o) {
    Text n(name);
    EXPECT_EQ(Host()->UnregisterObject(n.handle(), o), 1);
  }
};

TEST_F(LuaUserObj, OneUserdataForTwoPushesWithOneCountForIt) {
  Recorded& r = Record();
  RuntimeObject* o = Publish("o", r);
  EXPECT_EQ(o->refCount, 2);  // the module's and the userdata's
  Text second("o2");
  EXPECT_EQ(Host()->RegisterObject(second.handle(), o), 1);
  // The second name receives the userdata that already exists for the object, so the count stays 2
  // and does not become 3.
  EXPECT_EQ(o->refCount, 2);
  // rawequal bypasses metamethods, so true here means one and the same userdata.
  ASSERT_EQ(RunLua("same = rawequal(o, o2)"), "");
  EXPECT_EQ(GlobalText("same"), "true");
  int answer = 0;
  void* data = nullptr;
  EXPECT_EQ(Host()->IsUserObject(o, &answer), 1);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(Host()->GetUserObjectData(o, &data), 1);
  EXPECT_EQ(data, &r);
  const char* name = nullptr;
  EXPECT_EQ(Host()->GetClassName(o, &name), 1);
  EXPECT_STREQ(name, "Counter");
  Host()->UnregisterObject(second.handle(), o);
  Withdraw("o", o);
  Host()->ReleaseObject(o);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LuaUserObj, OtherFieldsLiveInTheObjectsOwnTable) {
  Recorded &r = Record(), &r2 = Record();
  RuntimeObject* o = Publish("o", r);
  RuntimeObject* p = Publish("p", r2);
  // Keys the class does not know stay on the Lua side, separately for each object: p.x is still
  // nil after o.x = 5. Number keys work as well as strings.
  ASSERT_EQ(RunLua("before = o.x; o.x = 5; after = o.x; other = p.x; o[3] = 'three'; number = o[3]"), "");
  EXPECT_EQ(GlobalText("before"), "nil");
  EXPECT_EQ(GlobalText("after"), "5");
  EXPECT_EQ(GlobalText("other"), "nil");
  EXPECT_EQ(GlobalText("number"), "three");
  EXPECT_EQ(r.setProperty, 0);
  EXPECT_EQ(r.getProperty, 0);
  // A property goes to the class.
  ASSERT_EQ(RunLua("o.value = 7; seen = o.value"), "");
  EXPECT_EQ(r.setProperty, 1);
  EXPECT_EQ(r.getProperty, 1);
  EXPECT_EQ(r.value, 7);
  // The 7 crossed to the module and came back as a double, hence 7.0; o.x above never left Lua and
  // still reads 5.
  EXPECT_EQ(GlobalText("seen"), "7.0");
  Withdraw("o", o);
  Withdraw("p", p);
  Host()->ReleaseObject(o);
  Host()->ReleaseObject(p);
}

TEST_F(LuaUserObj, MethodsAreBoundAndTakeTheirArguments) {
  Recorded& r = Record();
  RuntimeObject* o = Publish("o", r);
  struct Case {
    const char* script;
    std::vector<int> argTypes;
    // Whether the module saw the object itself as first argument, which is what the colon call
    // adds: o:m(1) hands over two arguments, o.m(1) just one.
    bool selfFirst;
  } cases[] = {
      {"o:m(1)", {RuntimeVariantObject, RuntimeVariantDouble}, true},
      {"o.m(1)", {RuntimeVariantDouble}, false},
      {"o.m()", {}, false},
      {"local f = o.m; f('a', nil, true)", {RuntimeVariantString, RuntimeVariantNull, RuntimeVariantBool}, false},
      {"o:m({}, function() end)", {RuntimeVariantObject, RuntimeVariantObject, RuntimeVariantObject}, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunLua(c.script), "") << c.script;
    EXPECT_EQ(r.argTypes, c.argTypes) << c.script;
    EXPECT_EQ(r.firstArg == o, c.selfFirst) << c.script;
  }
  // math.type separates integers from floats, so it shows that the module's 3 arrives as an
  // integer. Calling the userdata itself goes to InvokeDefault.
  ASSERT_EQ(RunLua("three = o:three(); kind = math.type(three); called = o(1, 2)"), "");
  EXPECT_EQ(GlobalText("three"), "3");
  EXPECT_EQ(GlobalText("kind"), "integer");
  EXPECT_EQ(GlobalText("called"), "true");
  EXPECT_EQ(r.invokeDefault, 1);
  EXPECT_EQ(r.argTypes.size(), 3u);  // the object first
  EXPECT_EQ(r.firstArg, o);
  // Every argument the module was handed was given back: the object's count is where it was.
  EXPECT_EQ(o->refCount, 2);
  Withdraw("o", o);
  Host()->ReleaseObject(o);
}

TEST_F(LuaUserObj, ScriptErrorsNameTheClassAndTheKey) {
  Recorded& r = Record();
  RuntimeObject* o = Publish("o", r);
  RuntimeClass& bare = Class("Bare");
  // Emptied before the object is created, so that b() below fails with a text naming this class.
  bare.InvokeDefault = nullptr;
  RuntimeObject* b = Publish("b", Record(), &bare);
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"o.m = 1", "userdata 'Counter' already exist 'm' method, can not be set."},
      {"o:fail()", "LuaUserObj.Caller:rtclass->invoke return false."},
      {"b()", "userdata 'Bare' can not be call."},
      {"getmetatable(o).__index(5, 'x')", "__luauserobj_meta__ expected, got number"},
      {"o[{}] = 1", "string expected, got table"},
  };
  for (const Case& c : cases) {
    std::string error = RunLua(c.script);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.script << " gave: " << error;
  }
  // Reads and writes both ask hasMethod first, so this one switch makes both fail, each with its
  // own text.
  r.failHasMethod = 1;
  EXPECT_NE(RunLua("local x = o.anything").find("LuaUserObj.Index:rtclass->hasMethod return false."),
            std::string::npos);
  EXPECT_NE(RunLua("o.anything = 1").find("LuaUserObj.NewIndex:rtclass->hasMethod return false."),
            std::string::npos);
  // None of the failed scripts left a count behind: there is still one for the module and one for
  // the userdata.
  EXPECT_EQ(o->refCount, 2);
  Withdraw("o", o);
  Withdraw("b", b);
  Host()->ReleaseObject(o);
  Host()->ReleaseObject(b);
}

TEST_F(LuaUserObj, EmptyClassSlotsReportTheirTexts) {
  RuntimeClass& empty = Class("Empty");
  // The slots are cleared but the name is kept, because creation refuses a class without one.
  empty = RuntimeClass{"Empty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  Recorded& r = Record();
  RuntimeObject* o = nullptr;
  Host()->CreateLuaObject(&r, &empty, &o);
  ASSERT_NE(o, nullptr);
  // Creation fills empty slots in the class record itself, so a later call reaches a function that
  // reports and answers 0.
  EXPECT_NE(empty.HasProperty, nullptr);
  EXPECT_NE(empty.Invoke, nullptr);
  EXPECT_NE(empty.Destruct, nullptr);
  char address[32];
  snprintf(address, sizeof(address), "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&empty)));
  Text k("k");
  RuntimeVariant key = k.variant();
  RuntimeVariant out = {};
  int answer = 0;
  // The calls run while this array is being built, and a braced list is evaluated left to right.
  // That is why Errors()[i] belongs to cases[i].
  struct Case {
    int result;
    std::string report;
  } cases[] = {
      {Host()->HasProperty(o, &key, &answer), std::string("LuaObj.HasProperty:not implement:") + address},
      {Host()->HasMethod(o, &key, &answer), std::string("LuaObj.HasMethod:not implement:") + address},
      {Host()->GetProperty(o, &key, &out), std::string("LuaObj.GetProperty:not implement:") + address},
      {Host()->SetProperty(o, &key, &out), std::string("LuaObj.SetProperty:not implement:") + address},
      {Host()->InvokeDefault(o, nullptr, 0, &out), std::string("LuaObj.InvokeDefault:not implement:") + address},
      {Host()->Invoke(o, &key, nullptr, 0, &out), std::string("LuaObj.Invoke:not implement:") + address},
  };
  ASSERT_EQ(Errors().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(cases[i].result, 0);
    EXPECT_EQ(Errors()[i], cases[i].report);
  }
  Errors().clear();
  Text name("e");
  Host()->RegisterObject(name.handle(), o);
  EXPECT_NE(RunLua("local x = e.k").find("LuaUserObj.Index:rtclass->hasMethod return false."), std::string::npos);
  Host()->UnregisterObject(name.handle(), o);
  Host()->ReleaseObject(o);
  // The userdata's count was the last one, so its collection runs the Destruct that creation
  // filled in.
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(CountErrors(std::string("LuaObj.Destruct:not implement:") + address), 1);
}

TEST_F(LuaUserObj, IsUserObjectWantsAModuleObject) {
  RuntimeObject* t = nullptr;
  Host()->CreateTable(&t);
  // Both outputs start with values other than the expected ones, 7 and this, so the checks prove
  // they were written.
  int answer = 7;
  void* data = this;
  EXPECT_EQ(Host()->IsUserObject(t, &answer), 1);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Host()->GetUserObjectData(t, &data), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"LuaUserObj.IsUserObject:arguments exist nullptr",
                                                "LuaUserObj.IsUserObject:arguments exist nullptr"}));
  Errors().clear();
  RuntimeClass& nameless = Class(nullptr);
  RuntimeObject* o = t;
  // A refused creation still returns 1; the caller has to look at the pointer, which is set to
  // null. Here o starts as t to make that visible.
  EXPECT_EQ(Host()->CreateLuaObject(&answer, &nameless, &o), 1);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(Host()->CreateLuaObject(nullptr, &Class("NoData"), &o), 1);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"LuaUserObj.CreateLuaObject:arguments exist nullptr.",
                                                "LuaUserObj.CreateLuaObject:arguments exist nullptr."}));
  Host()->ReleaseObject(t);
}

TEST_F(LuaUserObj, CollectedUserdataIsMadeAgainAndTheLastReferenceDestructs) {
  Recorded& r = Record();
  RuntimeObject* o = Publish("o", r);
  ASSERT_EQ(RunLua("o.note = 'kept on the old userdata'"), "");
  Withdraw("o", o);
  // A userdata with a finalizer takes two cycles: the first runs the finalizer, the second frees
  // the memory.
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(o->refCount, 1);
  EXPECT_EQ(r.destruct, 0);
  // The module still holds it: a new push makes a new userdata that works.
  Text n("o");
  ASSERT_EQ(Host()->RegisterObject(n.handle(), o), 1);
  EXPECT_EQ(o->refCount, 2);
  ASSERT_EQ(RunLua("o:m(); note = o.note"), "");
  // The field table went away with the old userdata, so the note is not carried over.
  EXPECT_EQ(GlobalText("note"), "nil");
  EXPECT_EQ(r.invoke, 1);
  // Here the module lets go first. The object lives on through the userdata's count, so o can
  // still be passed to Withdraw until the collection below.
  Host()->ReleaseObject(o);  // only the userdata holds it now
  EXPECT_EQ(r.destruct, 0);
  Withdraw("o", o);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(r.destruct, 1);
}

}  // namespace
