/*
 * Checks the host table as a module uses it: values crossing into Lua and back, interned strings,
 * tables, globals, raised errors and the report that goes with a failure. The tests call Host()
 * directly and read Lua globals to see what arrived on the other side. Strings and objects that
 * come back are counted, so variants go to GiveBack and objects to ReleaseObject when a test is
 * done with them. Reports pile up in Errors() in the order they were made; a test clears the list
 * where a later check depends on its size or content.
 */
#include <functional>

#include "TestClass.h"

namespace {

using namespace orbtest;
using RuntimeHost = HostTest;

TEST_F(RuntimeHost, ValuesCrossWithTheirTypes) {
  RuntimeObject* t = GlobalTable("t");
  // math.type gives integer or float for a number and nil for other values, in which case type(x)
  // fills in. The function notes the type before returning x, so one call checks both directions.
  ASSERT_EQ(RunLua("t.echo = function(x) seen = math.type(x) or type(x); return x end"), "");
  RuntimeVariant f = Field(t, "echo");
  ASSERT_EQ(f.type, RuntimeVariantObject);
  int answer = 0;
  EXPECT_EQ(Host()->IsFunction(f.value.objectValue, &answer), 1);
  EXPECT_EQ(answer, 1);
  Text hi("hi");
  RuntimeVariant boolTrue = {};
  boolTrue.type = RuntimeVariantBool;
  boolTrue.value.boolValue = 1;
  RuntimeVariant null = {};
  null.type = RuntimeVariantNull;
  // A zeroed variant has the type Void. It reaches Lua as nil and comes back as Null, so Void does
  // not survive the round trip.
  RuntimeVariant none = {};
  // One value with the type Lua should see and the type that should come back. Int(3), for
  // example, is an integer inside Lua but returns as the double 3.0.
  struct Case {
    RuntimeVariant in;
    const char* seenInLua;
    int outType;
  } cases[] = {
      {Int(3), "integer", RuntimeVariantDouble},  // a Lua number always reaches a module as a double
      {Number(3), "float", RuntimeVariantDouble},
      {Number(2.5), "float", RuntimeVariantDouble},
      {boolTrue, "boolean", RuntimeVariantBool},
      {hi.variant(), "string", RuntimeVariantString},
      {null, "nil", RuntimeVariantNull},
      {none, "nil", RuntimeVariantNull},
  };
  for (Case& c : cases) {
    RuntimeVariant out = {};
    ASSERT_EQ(Host()->InvokeDefault(f.value.objectValue, &c.in, 1, &out), 1);
    EXPECT_EQ(GlobalText("seen"), c.seenInLua);
    EXPECT_EQ(out.type, c.outType) << c.seenInLua;
    if (c.in.type == RuntimeVariantInt32) {
      EXPECT_EQ(out.value.doubleValue, 3.0);
    }
    if (out.type == RuntimeVariantString) {
      EXPECT_EQ(out.value.stringValue, hi.handle());  // one handle per text
    }
    GiveBack(out);
  }
  GiveBack(f);
  Host()->ReleaseObject(t);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(RuntimeHost, StringsHaveOneHandlePerText) {
  // The address of a local serves as a handle the host never gave out.
  int dummy = 0;
  const char* text = nullptr;
  // Before any text is interned there is no string table.
  EXPECT_EQ(Host()->GetLuaString(&dummy, &text), 0);
  EXPECT_EQ(Host()->DeleteLuaString(&dummy), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "LuaString.GetLuaString:getting lua string before create stringtable.",
                          "LuaString.DeleteLuaString:deleting lua string before create stringtable."}));
  Errors().clear();
  LuaString first = nullptr, second = nullptr;
  ASSERT_EQ(Host()->NewLuaString("abc", &first), 1);
  ASSERT_EQ(Host()->NewLuaString("abc", &second), 1);
  EXPECT_EQ(first, second);
  ASSERT_EQ(Host()->GetLuaString(first, &text), 1);
  EXPECT_STREQ(text, "abc");
  // Two NewLuaString calls for one text gave one handle with two counts, so two deletes succeed.
  // The third finds nothing left and answers 0.
  EXPECT_EQ(Host()->DeleteLuaString(first), 1);
  EXPECT_EQ(Host()->DeleteLuaString(first), 1);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Host()->DeleteLuaString(first), 0);
  EXPECT_EQ(Host()->GetLuaString(first, &text), 0);
  ASSERT_EQ(Errors().size(), 2u);
  // The handle's address differs from run to run, so only the text before and after it is
  // compared.
  EXPECT_TRUE(HasErrorStarting("LuaString.DeleteLuaString:deleting a lua string(0x"));
  EXPECT_NE(Errors()[0].find(") which does not exist."), std::string::npos);
  EXPECT_TRUE(HasErrorStarting("LuaString.GetLuaString:getting a lua string(0x"));

  // The array forms, and the one that fails when one handle is unknown.
  const char* texts[] = {"x", "y", "x"};
  LuaString handles[3] = {};
  EXPECT_EQ(Host()->NewLuaStrings(texts, 3, handles), 1);
  // The text x stands at positions 0 and 2 and gets one handle counted twice; deleting the whole
  // array gives back both counts.
  EXPECT_EQ(handles[0], handles[2]);
  EXPECT_NE(handles[0], handles[1]);
  EXPECT_EQ(Host()->DeleteLuaStrings(handles, 3), 1);
  LuaString mixed[2] = {nullptr, &dummy};
  Host()->NewLuaString("z", &mixed[0]);
  // A 0 here does not mean that nothing was deleted. The known handle stands first, so the test
  // shows that a later failure does not keep an earlier one alive; it does not cover handles
  // behind the unknown one.
  EXPECT_EQ(Host()->DeleteLuaStrings(mixed, 2), 0);
  EXPECT_EQ(Host()->GetLuaString(mixed[0], &text), 0);  // the known one was still deleted
}

TEST_F(RuntimeHost, TablesAreCountedAndEnumerated) {
  RuntimeObject* t = GlobalTable("t");
  ASSERT_EQ(RunLua("t.a = 1"), "");
  RuntimeVariant key = {}, value = {};
  // A null key asks for the first pair.
  ASSERT_EQ(Host()->Enumerate(t, nullptr, &key, &value), 1);
  EXPECT_EQ(StringOf(key), "a");
  EXPECT_EQ(value.type, RuntimeVariantDouble);
  EXPECT_EQ(value.value.doubleValue, 1.0);
  RuntimeVariant end1 = {}, end2 = {};
  // The last key asks for the pair after it. The table has a single pair, so both outputs become
  // Null while the call still returns 1: the end shows in the key, not in the result. The key has
  // to be held until this call is over, which is why it is given back afterwards.
  ASSERT_EQ(Host()->Enumerate(t, &key, &end1, &end2), 1);
  EXPECT_EQ(end1.type, RuntimeVariantNull);
  EXPECT_EQ(end2.type, RuntimeVariantNull);
  GiveBack(key);

  RuntimeObject* u = GlobalTable("u");
  ASSERT_EQ(RunLua("u[1] = 10; u[2] = 20; u[3] = 30; u.x = 'y'"), "");
  int length = 0;
  // The length covers the sequence 1 to 3, while the actual length counts the pairs and so
  // includes u.x, making 4.
  EXPECT_EQ(Host()->GetTableLength(u, &length), 1);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(Host()->GetTableActualLength(u, &length), 1);
  EXPECT_EQ(length, 4);
  RuntimeVariant keys[6] = {}, values[6] = {};
  EXPECT_EQ(Host()->EnumerateAll(u, 6, keys, values), 1);
  // Lua promises no order for the pairs, so the loop adds up the numbers, 10 + 20 + 30 = 60, and
  // counts the strings instead of checking positions.
  double sum = 0;
  int strings = 0;
  for (int i = 0; i < 4; ++i) {
    if (values[i].type == RuntimeVariantDouble)
      sum += values[i].value.doubleValue;
    strings += values[i].type == RuntimeVariantString;
    GiveBack(keys[i]);
    GiveBack(values[i]);
  }
  EXPECT_EQ(sum, 60);
  EXPECT_EQ(strings, 1);
  EXPECT_EQ(keys[4].type, RuntimeVariantVoid);  // not written past the pairs
  RuntimeVariant two[2] = {}, twoValues[2] = {};
  // With room for two of the four pairs the call fills both places and still returns 1, without a
  // report. A caller that needs the whole table has to size its arrays by GetTableActualLength.
  EXPECT_EQ(Host()->EnumerateAll(u, 2, two, twoValues), 1);
  EXPECT_NE(two[1].type, RuntimeVariantVoid);
  for (int i = 0; i < 2; ++i) {
    GiveBack(two[i]);
    GiveBack(twoValues[i]);
  }
  int isTable = 0;
  EXPECT_EQ(Host()->IsTable(u, &isTable), 1);
  EXPECT_EQ(isTable, 1);
  // Two reads of one table give two objects.
  ASSERT_EQ(RunLua("u.inner = {}"), "");
  RuntimeVariant a = Field(u, "inner"), b = Field(u, "inner");
  // Object pointers therefore cannot tell whether two values are the same table, and each of the
  // two objects has to be given back.
  EXPECT_NE(a.value.objectValue, b.value.objectValue);
  GiveBack(a);
  GiveBack(b);
  Host()->ReleaseObject(t);
  Host()->ReleaseObject(u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(RuntimeHost, TableSlotsGoThroughMetamethodsAndCallsGetNoSelf) {
  RuntimeObject* t = GlobalTable("t");
  // The handler for new keys only notes the write and stores nothing. That is why f is put in with
  // rawset: a plain assignment would end up in the handler and f would not be in the table. f
  // counts its arguments and returns the first.
  ASSERT_EQ(RunLua("setmetatable(t, {__index = function(_, k) return 'meta ' .. k end,"
                   "                 __newindex = function(_, k, v) written = k .. '=' .. tostring(v) end});"
                   "rawset(t, 'f', function(...) count = select('#', ...); return (...) end)"),
            "");
  Text anyKey("anything");
  RuntimeVariant k = anyKey.variant();
  int answer = 0;
  // The key is not stored, but __index answers 'meta anything', so the property counts as present.
  // HasMethod looks at the same value, finds a string and answers 0.
  EXPECT_EQ(Host()->HasProperty(t, &k, &answer), 1);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(Host()->HasMethod(t, &k, &answer), 1);
  EXPECT_EQ(answer, 0);
  RuntimeVariant v = Number(4);
  EXPECT_EQ(Host()->SetProperty(t, &k, &v), 1);
  // Number(4) is a float in Lua, so tostring gives 4.0.
  EXPECT_EQ(GlobalText("written"), "anything=4.0");
  RuntimeVariant got = Field(t, "zz");
  EXPECT_EQ(StringOf(got), "meta zz");
  GiveBack(got);

  Text f("f");
  RuntimeVariant name = f.variant();
  RuntimeVariant args[2] = {Int(7), Int(8)};
  RuntimeVariant result = {};
  // An added self would make the count 3 and return the table. Two arguments and the value 7 show
  // that only args were passed.
  EXPECT_EQ(Host()->Invoke(t, &name, args, 2, &result), 1);
  EXPECT_EQ(GlobalText("count"), "2");
  EXPECT_EQ(result.type, RuntimeVariantDouble);
  EXPECT_EQ(result.value.doubleValue, 7);
  Host()->ReleaseObject(t);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(RuntimeHost, GlobalsAreRegisteredOnceAndWithdrawnByTheirOwnClass) {
  RuntimeClass &classA = Class("A"), &classB = Class("B");
  // Three objects of two classes: a and a2 share class A, b has class B. The pair from A is needed
  // to show that withdrawal compares classes.
  Recorded &ra = Record(), &rb = Record(), &ra2 = Record();
  RuntimeObject *a = nullptr, *a2 = nullptr, *b = nullptr;
  Host()->CreateLuaObject(&ra, &classA, &a);
  Host()->CreateLuaObject(&ra2, &classA, &a2);
  Host()->CreateLuaObject(&rb, &classB, &b);
  Text g("g");
  EXPECT_EQ(Host()->RegisterObject(g.handle(), a), 1);
  // A taken name is refused and its holder stays in place. b cannot withdraw it either, because
  // its class differs from the holder's.
  EXPECT_EQ(Host()->RegisterObject(g.handle(), b), 0);
  EXPECT_EQ(Host()->UnregisterObject(g.handle(), b), 0);
  // rfind with position 0 tests for a prefix: the global is still a module object's userdata,
  // shown by its metatable name followed by more text.
  EXPECT_EQ(GlobalText("g").rfind("__luauserobj_meta__", 0), 0u);
  EXPECT_EQ(Host()->UnregisterObject(g.handle(), a2), 1);  // the class decides, not the object
  EXPECT_EQ(GlobalText("g"), "nil");
  EXPECT_EQ(Host()->UnregisterObject(g.handle(), a), 0);
  ASSERT_EQ(RunLua("g = 5"), "");
  // A plain value that a script stored under the name counts as not registered, so the call
  // refuses just as it does for nil.
  EXPECT_EQ(Host()->UnregisterObject(g.handle(), a), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"g already registered.", "g can not be unregistered by B.",
                                                "g not registered.", "g not registered."}));
  ASSERT_EQ(RunLua("g = nil"), "");
  for (RuntimeObject* o : {a, a2, b})
    Host()->ReleaseObject(o);
}

TEST_F(RuntimeHost, LightUserdataObjectReportsItsDestructOnce) {
  RuntimeObject* t = GlobalTable("t");
  lua_getglobal(L, "t");
  // Any address would do; light userdata is a bare pointer with no metatable of the module objects
  // behind it.
  lua_pushlightuserdata(L, this);
  lua_setfield(L, -2, "light");
  lua_pop(L, 1);
  RuntimeVariant light = Field(t, "light");
  ASSERT_EQ(light.type, RuntimeVariantObject);
  RuntimeObject* o = light.value.objectValue;
  // Field handed over one reference and this makes two. The first release is silent, and the
  // second drops the last count and reaches Destruct, which reports. That spends the reference
  // held in light, so light does not go to GiveBack.
  EXPECT_EQ(Host()->RetainObject(o), 1);
  EXPECT_EQ(Host()->ReleaseObject(o), 1);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Host()->ReleaseObject(o), 1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(HasErrorStarting("LuaObj.Destruct:not implement:0x"));
  Host()->ReleaseObject(t);
}

TEST_F(RuntimeHost, ReportErrorRaisesOnlyInsideACallFromLua) {
  // The second argument asks for a raise. With no call from Lua in progress there is nothing to
  // raise into, so 1 and 0 end the same way, as a plain report.
  EXPECT_EQ(Host()->ReportError("told outside", 1), 1);
  EXPECT_EQ(Host()->ReportError("told quietly", 0), 1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"told outside", "told quietly"}));
  Errors().clear();
  RuntimeClass& c = Class("Raiser");
  Recorded& r = Record();
  RuntimeObject* o = nullptr;
  Host()->CreateLuaObject(&r, &c, &o);
  Text name("o");
  Host()->RegisterObject(name.handle(), o);
  // Inside a call from Lua the error goes to the script and comes back through RunLua, so nothing
  // is added to Errors(). The string and the table give the interrupted call counted arguments to
  // hold.
  EXPECT_NE(RunLua("o:raise('text', {})").find("raised by the module"), std::string::npos);
  EXPECT_TRUE(Errors().empty());
  // What the unwound call held is given back once Lua collects it.
  lua_gc(L, LUA_GCCOLLECT, 0);
  // One count for the module and one for the userdata. If the self argument of the interrupted
  // call were still held, this would be 3.
  EXPECT_EQ(o->refCount, 2);
  Host()->UnregisterObject(name.handle(), o);
  Host()->ReleaseObject(o);
}

TEST_F(RuntimeHost, UserdataThatIsNoModuleObject) {
  RuntimeObject* t = GlobalTable("t");
  // io.stdout is a full userdata with a metatable of its own, which is not the one module objects
  // carry.
  ASSERT_EQ(RunLua("t.file = io.stdout"), "");
  // Outside any call from Lua nothing can be raised: it reads as nil, with a report.
  RuntimeVariant file = Field(t, "file");
  EXPECT_EQ(file.type, RuntimeVariantNull);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(HasErrorStarting("RuntimeHost.ReadVariant:"));
  // From Lua it is the usual argument error.
  RuntimeClass& c = Class("Taker");
  Recorded& r = Record();
  RuntimeObject* o = nullptr;
  Host()->CreateLuaObject(&r, &c, &o);
  Text name("o");
  Host()->RegisterObject(name.handle(), o);
  std::string error = RunLua("o:m(io.stdout)");
  // For a colon call Lua leaves self out of the numbering, so the file is argument 1 although it
  // is the second value passed.
  EXPECT_NE(error.find("bad argument #1 to 'm'"), std::string::npos) << error;
  EXPECT_NE(error.find("module object expected, got userdata"), std::string::npos) << error;
  // The arguments are converted before the class is called, so a bad one stops the call and Invoke
  // does not run.
  EXPECT_EQ(r.invoke, 0);
  Host()->UnregisterObject(name.handle(), o);
  Host()->ReleaseObject(o);
  Host()->ReleaseObject(t);
}

TEST_F(RuntimeHost, EveryFailureIsReported) {
  RuntimeObject* t = GlobalTable("t");
  // fn supplies an error raised by Lua, and five a value that is not callable, for the case that
  // invokes a number.
  ASSERT_EQ(RunLua("t.fn = function() error('boom') end; t.five = 5"), "");
  RuntimeVariant fnv = Field(t, "fn");
  RuntimeObject* fn = fnv.value.objectValue;
  Text key("five");
  RuntimeVariant k = key.variant();
  RuntimeVariant out = {};
  int answer = 0;
  int dummy = 0;
  LuaString bogus = &dummy;
  RuntimeVariant bogusText = {};
  bogusText.type = RuntimeVariantString;
  bogusText.value.stringValue = bogus;
  RuntimeVariant keys[1], values[1];
  // Records a module could make from the handles it holds: a table's class over a function's value, a
  // function's class over a table's value, and a table object whose reference is gone.
  RuntimeObject tableOverFunction = {t->rtclass, fn->bridge, 1};
  // These records borrow the bridge of t and fn and are never released themselves. t and fn stay
  // the owners, so both have to be held until the loop is done.
  RuntimeObject functionOverTable = {fn->rtclass, t->bridge, 1};
  // LUA_NOREF is a number that luaL_ref never returns, so looking it up yields nil and the push
  // has no table to work with.
  int noRef = LUA_NOREF;
  RuntimeObject emptyTable = {t->rtclass, &noRef, 1};
  struct Case {
    const char* what;
    // Held as a function so that it runs inside the loop, after the old reports are cleared. The
    // lambdas capture by reference, so the cases share out and answer, and the loop checks only
    // the result and the report.
    std::function<int()> call;
    int result;
    const char* report;  // "" for none; a report that starts with it otherwise
  } cases[] = {
      {"HasProperty null", [&] { return Host()->HasProperty(nullptr, &k, &answer); }, 0,
       "RuntimeHost.HasProperty:arguments exist nullptr."},
      {"HasMethod null", [&] { return Host()->HasMethod(nullptr, &k, &answer); }, 0,
       "RuntimeHost.HasMethod:arguments exist nullptr."},
      {"GetProperty null", [&] { return Host()->GetProperty(nullptr, &k, &out); }, 0,
       "RuntimeHost.GetProperty:arguments exist nullptr."},
      {"SetProperty null", [&] { return Host()->SetProperty(nullptr, &k, &out); }, 0,
       "RuntimeHost.SetProperty:arguments exist nullptr."},
      {"InvokeDefault null", [&] { return Host()->InvokeDefault(nullptr, nullptr, 0, &out); }, 0,
       "RuntimeHost.InvokeDefault:arguments exist nullptr."},
      {"InvokeDefault no array", [&] { return Host()->InvokeDefault(fn, nullptr, 2, &out); }, 0,
       "RuntimeHost.InvokeDefault:arguments exist nullptr."},
      {"Invoke null", [&] { return Host()->Invoke(nullptr, &k, nullptr, 0, &out); }, 0,
       "RuntimeHost.Invoke:arguments exist nullptr."},
      {"Invoke no array", [&] { return Host()->Invoke(t, &k, nullptr, 1, &out); }, 0,
       "RuntimeHost.Invoke:arguments exist nullptr."},
      {"GetClassName of a table", [&] {
         const char* n = nullptr;
         // A table's class has no name, which is reported. The null object in the next case also
         // gives 0, but silently.
         return Host()->GetClassName(t, &n);
       },
       0, "RuntimeHost.GetClassName:class name is null."},
      {"GetClassName null", [&] {
         const char* n = nullptr;
         return Host()->GetClassName(nullptr, &n);
       },
       0, ""},
      {"IsFunction null", [&] { return Host()->IsFunction(nullptr, &answer); }, 0, ""},
      {"IsTable null", [&] { return Host()->IsTable(nullptr, &answer); }, 1, "LuaTable.IsTable:arguments exists nullptr"},
      {"GetTableLength null", [&] { return Host()->GetTableLength(nullptr, &answer); }, 0,
       "LuaTable.GetTableLength:arguments exists nullptr"},
      {"GetTableLength of a function", [&] { return Host()->GetTableLength(fn, &answer); }, 0,
       "LuaTable.GetTableLength:expect table, got function."},
      {"GetTableActualLength of a function", [&] { return Host()->GetTableActualLength(fn, &answer); }, 0,
       "LuaTable.GetTableActualLength:expect table, got function."},
      {"Enumerate of a function", [&] { return Host()->Enumerate(fn, nullptr, &out, &out); }, 0,
       "LuaTable.Enumerate:expect table, got function."},
      {"Enumerate null", [&] { return Host()->Enumerate(nullptr, nullptr, &out, &out); }, 0,
       "LuaTable.Enumerate:arguments exists nullptr"},
      {"EnumerateAll of a function", [&] { return Host()->EnumerateAll(fn, 1, keys, values); }, 0,
       "LuaTable.EnumerateAll:expect table, got function."},
      {"EnumerateAll count 0", [&] { return Host()->EnumerateAll(t, 0, keys, values); }, 0,
       "LuaTable.EnumerateAll:arguments exists nullptr"},
      {"Enumerate from a key the table does not hold", [&] {
         // The table has no key 99, so Lua's own next raises an error. The host catches it and
         // turns it into a 0 and a report with Lua's text.
         RuntimeVariant missing = Number(99);
         return Host()->Enumerate(t, &missing, &out, &out);
       },
       0, "invalid key to 'next'"},
      {"RetainObject null", [&] { return Host()->RetainObject(nullptr); }, 0,
       "RuntimeHost.RetainObject:retain object failed:0x0"},
      {"ReleaseObject null", [&] { return Host()->ReleaseObject(nullptr); }, 0,
       "RuntimeHost.ReleaseObject:release object failed:0x0"},
      {"LuaTable has no InvokeDefault", [&] { return Host()->InvokeDefault(t, nullptr, 0, &out); }, 0,
       "LuaObj.InvokeDefault:not implement:0x"},
      {"LuaFunction has no properties", [&] { return Host()->HasProperty(fn, &k, &answer); }, 0,
       "LuaObj.HasProperty:not implement:0x"},
      {"LuaTable slot without an answer", [&] { return Host()->HasProperty(t, &k, nullptr); }, 0,
       "LuaTable.HasProperty:arguments exists nullptr"},
      {"LuaTable SetProperty without a value", [&] { return Host()->SetProperty(t, &k, nullptr); }, 0,
       "LuaTable.SetProperty:arguments exists nullptr"},
      {"Invoke of a number", [&] { return Host()->Invoke(t, &k, nullptr, 0, &out); }, 0,
       "LuaTable.Invoke:call a 'number'."},
      {"LuaTable HasProperty of a function", [&] { return Host()->HasProperty(&tableOverFunction, &k, &answer); }, 0,
       "LuaTable.HasProperty:expect table, got function."},
      {"LuaTable HasMethod of a function", [&] { return Host()->HasMethod(&tableOverFunction, &k, &answer); }, 0,
       "LuaTable.HasMethod:expect table, got function."},
      {"LuaTable GetProperty of a function", [&] { return Host()->GetProperty(&tableOverFunction, &k, &out); }, 0,
       "LuaTable.GetProperty:expect table, got function."},
      {"LuaTable SetProperty of a function", [&] { return Host()->SetProperty(&tableOverFunction, &k, &k); }, 0,
       "LuaTable.GetProperty:expect table, got function."},
      {"LuaTable Invoke of a function", [&] { return Host()->Invoke(&tableOverFunction, &k, nullptr, 0, &out); }, 0,
       "LuaTable.Invoke:expect table, got function."},
      {"LuaTable HasMethod without an answer", [&] { return Host()->HasMethod(t, &k, nullptr); }, 0,
       "LuaTable.HasMethod:arguments exists nullptr"},
      {"LuaTable GetProperty without an output", [&] { return Host()->GetProperty(t, &k, nullptr); }, 0,
       "LuaTable.GetProperty:arguments exists nullptr"},
      {"LuaTable Invoke without a name", [&] { return t->rtclass->Invoke(t, nullptr, nullptr, 0, &out); }, 0,
       "LuaTable.Invoke:arguments exists nullptr"},
      {"LuaFunction of a table", [&] { return Host()->InvokeDefault(&functionOverTable, nullptr, 0, &out); }, 0,
       "LuaFunction.InvokeDefault:call a 'table'."},
      {"a table object without its reference", [&] { return Host()->HasProperty(&emptyTable, &k, &answer); }, 0,
       "LuaTable.PushObj:push a nil object."},
      {"a function that raises", [&] { return Host()->InvokeDefault(fn, nullptr, 0, &out); }, 0, ""},
      {"push of an unknown string handle", [&] { return Host()->SetProperty(t, &bogusText, &k); }, 0,
       "LuaString.PushLuaString2Stack:getting a lua string(0x"},
      {"RegisterObject with an unknown name", [&] { return Host()->RegisterObject(bogus, t); }, 0,
       "LuaString.GetLuaString:getting a lua string(0x"},
      {"CreateLuaObject without a class", [&] {
         // Starts as a pointer that is not null, so a null afterwards proves that the call wrote
         // it. The lambda answers 1 for that and leaves the call's own result aside.
         RuntimeObject* o = reinterpret_cast<RuntimeObject*>(&dummy);
         Host()->CreateLuaObject(&dummy, nullptr, &o);
         return o == nullptr ? 1 : 0;
       },
       1, "LuaUserObj.CreateLuaObject:arguments exist nullptr."},
  };
  for (const Case& c : cases) {
    Errors().clear();
    EXPECT_EQ(c.call(), c.result) << c.what;
    // A failing call must leave the Lua stack at the height it had before; a value left behind by
    // one case would show here under that case's name.
    EXPECT_EQ(lua_gettop(L), top) << c.what;
    if (*c.report) {
      EXPECT_TRUE(HasErrorStarting(c.report)) << c.what << ": " << (Errors().empty() ? "" : Errors()[0]);
    } else if (std::string(c.what) != "a function that raises") {
      EXPECT_TRUE(Errors().empty()) << c.what;
    }
  }
  // A raised script error reaches the report with its text.
  Errors().clear();
  EXPECT_EQ(Host()->InvokeDefault(fn, nullptr, 0, &out), 0);
  ASSERT_EQ(Errors().size(), 1u);
  // Lua may put a position around the message, so the text is searched for and not compared whole.
  EXPECT_NE(Errors()[0].find("boom"), std::string::npos);
  // Given back only now, because fn points to the object inside this variant and is used up to the
  // last call above.
  GiveBack(fnv);
  Host()->ReleaseObject(t);
}

}  // namespace
