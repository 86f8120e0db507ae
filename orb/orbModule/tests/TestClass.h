#pragma once
// A module class written in the tests as a module would write it: methods m, three, fail and raise, the
// property value, and a record of every call its functions get.
#include <deque>
#include <string>
#include <vector>

#include "ModuleTestSupport.h"

namespace orbtest {

struct Recorded {
  int hasMethod = 0, hasProperty = 0, getProperty = 0, setProperty = 0, invoke = 0, invokeDefault = 0,
      destruct = 0;
  int failHasMethod = 0;
  std::vector<int> argTypes;
  RuntimeObject* firstArg = nullptr;
  double lastNumber = 0;
  double value = 0;
};

inline RuntimeHost*& Host() {
  static RuntimeHost* host = nullptr;
  return host;
}

inline Recorded* RecordOf(RuntimeObject* o) {
  void* data = nullptr;
  Host()->GetUserObjectData(o, &data);
  return static_cast<Recorded*>(data);
}

inline std::string KeyText(RuntimeVariant* key) {
  const char* text = nullptr;
  if (key->type != RuntimeVariantString || !Host()->GetLuaString(key->value.stringValue, &text))
    return "";
  return text;
}

inline void RecordArgs(Recorded* r, RuntimeVariant* args, int count) {
  r->argTypes.clear();
  r->firstArg = nullptr;
  for (int i = 0; i < count; ++i) {
    r->argTypes.push_back(args[i].type);
    if (args[i].type == RuntimeVariantDouble)
      r->lastNumber = args[i].value.doubleValue;
  }
  if (count > 0 && args[0].type == RuntimeVariantObject)
    r->firstArg = args[0].value.objectValue;
}

inline int TestHasMethod(RuntimeObject* o, RuntimeVariant* key, int* answer) {
  Recorded* r = RecordOf(o);
  ++r->hasMethod;
  if (r->failHasMethod)
    return 0;
  std::string k = KeyText(key);
  *answer = k == "m" || k == "three" || k == "fail" || k == "raise";
  return 1;
}

inline int TestHasProperty(RuntimeObject* o, RuntimeVariant* key, int* answer) {
  ++RecordOf(o)->hasProperty;
  *answer = KeyText(key) == "value";
  return 1;
}

inline int TestGetProperty(RuntimeObject* o, RuntimeVariant*, RuntimeVariant* value) {
  Recorded* r = RecordOf(o);
  ++r->getProperty;
  value->type = RuntimeVariantDouble;
  value->value.doubleValue = r->value;
  return 1;
}

inline int TestSetProperty(RuntimeObject* o, RuntimeVariant*, RuntimeVariant* value) {
  Recorded* r = RecordOf(o);
  ++r->setProperty;
  if (value->type == RuntimeVariantDouble)
    r->value = value->value.doubleValue;
  return 1;
}

inline int TestInvoke(RuntimeObject* o, RuntimeVariant* name, RuntimeVariant* args, int count,
                      RuntimeVariant* result) {
  Recorded* r = RecordOf(o);
  ++r->invoke;
  RecordArgs(r, args, count);
  std::string k = KeyText(name);
  if (k == "fail")
    return 0;
  if (k == "raise")
    Host()->ReportError("raised by the module", 1);
  if (k == "three") {
    result->type = RuntimeVariantInt32;
    result->value.intValue = 3;
  }
  return 1;
}

inline int TestInvokeDefault(RuntimeObject* o, RuntimeVariant* args, int count, RuntimeVariant* result) {
  Recorded* r = RecordOf(o);
  ++r->invokeDefault;
  RecordArgs(r, args, count);
  result->type = RuntimeVariantBool;
  result->value.boolValue = 1;
  return 1;
}

inline int TestDestruct(RuntimeObject* o) {
  ++RecordOf(o)->destruct;
  return 1;
}

inline RuntimeClass MakeTestClass(const char* name) {
  return RuntimeClass{name,          TestHasProperty,   TestHasMethod, TestGetProperty,
                      TestSetProperty, TestInvokeDefault, TestInvoke,    TestDestruct};
}

// Gives back the references a variant from the host carries.
inline void GiveBack(RuntimeVariant& v) {
  if (v.type == RuntimeVariantString)
    Host()->DeleteLuaString(v.value.stringValue);
  else if (v.type == RuntimeVariantObject)
    Host()->ReleaseObject(v.value.objectValue);
  v = RuntimeVariant{};
}

// A LuaString that the test gives back when it goes.
class Text {
 public:
  explicit Text(const char* text) { Host()->NewLuaString(text, &handle_); }
  ~Text() { Host()->DeleteLuaString(handle_); }
  LuaString handle() const { return handle_; }
  RuntimeVariant variant() const {
    RuntimeVariant v = {};
    v.type = RuntimeVariantString;
    v.value.stringValue = handle_;
    return v;
  }

 private:
  LuaString handle_ = nullptr;
};

inline RuntimeVariant Number(double d) {
  RuntimeVariant v = {};
  v.type = RuntimeVariantDouble;
  v.value.doubleValue = d;
  return v;
}

inline RuntimeVariant Int(int i) {
  RuntimeVariant v = {};
  v.type = RuntimeVariantInt32;
  v.value.intValue = i;
  return v;
}

// Loads the host, gives the test its table, and checks at the end that the stack is as it was.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host() = LoadHost();
    ASSERT_NE(Host(), nullptr);
    Errors().clear();
    L = orbGetScriptContext();
    top = lua_gettop(L);
  }
  void TearDown() override {
    EXPECT_EQ(lua_gettop(L), top);
    // Userdata that the test let go are collected while their records still live.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
  }

  // Data of a module object, living as long as the test.
  Recorded& Record() { return records.emplace_back(); }
  // A module class living as long as the test.
  RuntimeClass& Class(const char* name) { return classes.emplace_back(MakeTestClass(name)); }

  // A new table published as the global name; the test owns the object.
  RuntimeObject* GlobalTable(const char* name) {
    RuntimeObject* t = nullptr;
    Host()->CreateTable(&t);
    Text n(name);
    EXPECT_EQ(Host()->RegisterObject(n.handle(), t), 1);
    return t;
  }

  // What t[key] holds, as an owned variant.
  RuntimeVariant Field(RuntimeObject* t, const char* key) {
    Text k(key);
    RuntimeVariant kv = k.variant();
    RuntimeVariant out = {};
    EXPECT_EQ(Host()->GetProperty(t, &kv, &out), 1) << key;
    return out;
  }

  std::string StringOf(const RuntimeVariant& v) {
    const char* text = nullptr;
    if (v.type != RuntimeVariantString || !Host()->GetLuaString(v.value.stringValue, &text))
      return "<not a string>";
    return text;
  }

  lua_State* L = nullptr;
  int top = 0;
  std::deque<Recorded> records;
  std::deque<RuntimeClass> classes;
};

}  // namespace orbtest
