// Three comparisons in one process, five rounds with the sides in turn (ours first in even rounds):
// - scriptCallFunction with a small table against the same push and lua_pcall on the Lua C API (goal >= 0.9);
// - o:m(1) on a module object through the bridge against the same call on a plain userdata whose metatable
//   holds a C method (goal >= 0.5);
// - orbXMLFromString then orbXMLToString of a 10 MB document against libxml2's xmlReadMemory then
//   xmlDocDumpMemory of the same text (goal >= 1.0).
// Prints "ratio <what> = x" (calls or bytes per second, ours/theirs; above 1 ours is faster).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <ScriptHub/ScriptHub.h>
#include <lua.hpp>
#include <orbModule/orbModule.h>
#include <orbScript/orbScript.h>
#include <orbXML/orbXML.h>
#include <win/module.h>
#include <win/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/Ratios.h"

namespace {

// --- the host's call into a script

ScriptValue SmallTable() {
  // Three array items and two named fields, the same shape that the hand-written sides build on
  // the Lua stack. A change here has to be made there too, or the sides no longer do equal work.
  ScriptValue v = ScriptValue::MakeTable();
  v.array = {ScriptValue::MakeInteger(1), ScriptValue::MakeInteger(2), ScriptValue::MakeInteger(3)};
  v.map["name"] = ScriptValue::MakeString("song");
  v.map["ok"] = ScriptValue::MakeBoolean(true);
  return v;
}

void CallOurs(benchmark::State& state) {
  // Built once outside the loop, so the timing leaves out the making of the value but includes its
  // passage into Lua.
  const ScriptValue value = SmallTable();
  for (auto _ : state)
    benchmark::DoNotOptimize(scriptCallFunction("take", value));
  state.SetItemsProcessed(state.iterations());
}

void CallStraight(benchmark::State& state) {
  lua_State* L = orbGetScriptContext();
  for (auto _ : state) {
    // Both names are looked up again on each pass, so the lookup is part of what this side is
    // timed for.
    lua_getglobal(L, "ScriptHub");
    lua_getfield(L, -1, "take");
    // Room for 3 array items and 2 named fields is reserved at once, so filling the table needs no
    // rehash.
    lua_createtable(L, 3, 2);
    for (int i = 1; i <= 3; ++i) {
      lua_pushinteger(L, i);
      lua_rawseti(L, -2, i);
    }
    lua_pushliteral(L, "song");
    lua_setfield(L, -2, "name");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "ok");
    // The stack holds ScriptHub, take and the table. The call consumes the last two and drops the
    // result, which leaves ScriptHub for lua_pop, so the stack doesn't grow from one pass to the
    // next.
    benchmark::DoNotOptimize(lua_pcall(L, 1, 0, 0));
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// The straight form plus what the by-value interface itself costs: a copy of the value made and disposed of.
void CallStraightWithCopy(benchmark::State& state) {
  const ScriptValue value = SmallTable();
  lua_State* L = orbGetScriptContext();
  for (auto _ : state) {
    ScriptValue copy = value;
    // Keeps the compiler from dropping a copy that nothing reads. The copy is destroyed at the end
    // of each pass, so its disposal is timed as well.
    benchmark::DoNotOptimize(copy);
    lua_getglobal(L, "ScriptHub");
    lua_getfield(L, -1, "take");
    lua_createtable(L, 3, 2);
    for (int i = 1; i <= 3; ++i) {
      lua_pushinteger(L, i);
      lua_rawseti(L, -2, i);
    }
    lua_pushliteral(L, "song");
    lua_setfield(L, -2, "name");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "ok");
    benchmark::DoNotOptimize(lua_pcall(L, 1, 0, 0));
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// --- a method call from Lua

RuntimeHost* g_host = nullptr;
// Changed by BenchInvoke and PlainMethod alike, so that each call has a small effect and a result
// to return.
int g_calls = 0;
// The handle for "m", set in SetUpScripts before any script can look the method up.
LuaString g_methodName = nullptr;

// Compares handles, not characters. This relies on the bridge passing "m" as the same handle that
// NewLuaString gave SetUpScripts.
int BenchHasMethod(RuntimeObject*, RuntimeVariant* key, int* answer) {
  *answer = key->type == RuntimeVariantString && key->value.stringValue == g_methodName;
  return 1;
}
// Answers no for every name, so "m" can only be found as a method.
int BenchHasProperty(RuntimeObject*, RuntimeVariant*, int* answer) {
  *answer = 0;
  return 1;
}
// Doesn't look at which method is asked for, since BenchHasMethod admits only one.
int BenchInvoke(RuntimeObject*, RuntimeVariant*, RuntimeVariant* args, int count, RuntimeVariant* result) {
  g_calls += count;
  result->type = RuntimeVariantInt32;
  result->value.intValue = g_calls;
  return 1;
}
int BenchDestruct(RuntimeObject*) { return 1; }
// The entries are matched by position, so the three nulls must stay between BenchHasMethod and
// BenchInvoke.
RuntimeClass g_class = {"BenchObject", BenchHasProperty, BenchHasMethod, nullptr, nullptr, nullptr, BenchInvoke,
                        BenchDestruct};

// For o:m(1) the stack holds the object and the 1, so each call adds 2.
int PlainMethod(lua_State* L) {
  g_calls += lua_gettop(L);
  lua_pushinteger(L, g_calls);
  return 1;
}

// The least any bridge whose __index must ask the class can do: __index is a C function (here it only hands
// out a closure kept in the userdata's own table), and the method is a second C call.
int FloorIndex(lua_State* L) {
  // Index 1 is the userdata and index 2 the key. The key is copied above the table because
  // lua_rawget replaces the key on top with the value found, which is then the single result.
  lua_getuservalue(L, 1);
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  return 1;
}

// A compiled loop of n calls of o:m(1) over the global o.
int g_loop = LUA_NOREF;

// One pass makes 1,000 method calls inside a single lua_pcall, so the cost of entering Lua is
// spread thin. The item count is scaled to match: 50 passes report 50,000 items.
void RunLoop(benchmark::State& state, const char* global) {
  lua_State* L = orbGetScriptContext();
  const int n = 1000;
  for (auto _ : state) {
    // The chunk takes the object and the count as its arguments and keeps them in locals, so the
    // inner loop does no global lookups.
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_loop);
    lua_getglobal(L, global);
    lua_pushinteger(L, n);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
      // The message belongs to the Lua string on the stack, so it is popped only after it has been
      // passed on. The loop must then be left by hand, as SkipWithError doesn't end it.
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void MethodOurs(benchmark::State& state) { RunLoop(state, "bridged"); }
void MethodPlain(benchmark::State& state) { RunLoop(state, "plain"); }
void MethodFloor(benchmark::State& state) { RunLoop(state, "floor"); }

// Prepares all that the timed functions take for granted: ScriptHub.take, the loop in g_loop and
// the globals bridged, plain and floor. ScriptHub has to be opened before take can be put into it.
bool SetUpScripts() {
  orbModuleInit(".");
  lua_State* L = orbGetScriptContext();
  luaopen_ScriptHub(L);
  if (luaL_dostring(L, "ScriptHub.take = function(v) return v[1] end") != LUA_OK)
    return false;
  // Compiles the chunk without running it. luaL_ref then pops it into the registry, which keeps it
  // from being collected and lets RunLoop fetch it by number.
  if (luaL_loadstring(L, "local o, n = ...; for i = 1, n do o:m(1) end") != LUA_OK)
    return false;
  g_loop = luaL_ref(L, LUA_REGISTRYINDEX);
  // The host table as the loader hands it to a framework module.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0)
    return false;
  self[n] = 0;
  std::string module = std::string(self).substr(0, std::string(self).rfind('/')) + "/orbbench_modules/benchmod.dll";
  if (!orbModuleRequire(module.c_str()))
    return false;
  // Asks for the module that orbModuleRequire has just loaded, by the same path. It must be that
  // copy, because its g_host is the one that was filled during loading.
  HMODULE handle = GetModuleHandleW(win::Utf8ToWide(module).c_str());
  FARPROC get = handle ? GetProcAddress(handle, "BenchModuleHost") : nullptr;
  RuntimeHost* (*hostOf)() = nullptr;
  // Copies the pointer's bits to get the typed form without a cast between function types. A null
  // stays null and is caught below.
  memcpy(&hostOf, &get, sizeof(hostOf));
  g_host = hostOf ? hostOf() : nullptr;
  if (!g_host)
    return false;
  g_host->NewLuaString("m", &g_methodName);
  // Static, so the address handed to the object outlives this function.
  static int data = 0;
  RuntimeObject* o = nullptr;
  g_host->CreateLuaObject(&data, &g_class, &o);
  LuaString name = nullptr;
  g_host->NewLuaString("bridged", &name);
  if (!o || !g_host->RegisterObject(name, o))
    return false;
  // Builds a userdata whose metatable is {__index = {m = PlainMethod}}. As __index is a table, Lua
  // finds the method by itself, with no C call for the lookup.
  lua_newuserdata(L, sizeof(void*));
  lua_newtable(L);
  lua_newtable(L);
  lua_pushcfunction(L, PlainMethod);
  lua_setfield(L, -2, "m");
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "plain");
  lua_newuserdata(L, sizeof(void*));
  lua_newtable(L);
  lua_pushcfunction(L, FloorIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  // This table becomes the userdata's user value, which is where FloorIndex looks for the method.
  lua_newtable(L);
  lua_pushcfunction(L, PlainMethod);
  lua_setfield(L, -2, "m");
  lua_setuservalue(L, -2);
  lua_setglobal(L, "floor");
  return true;
}

// --- a document read and printed

std::string MakeDocument(size_t bytes) {
  // The size is checked before each song, so the text ends up past the wanted size by at most one
  // song and the closing tag. Names wrap at 1,000: song 27 is "Song 999" and song 28 is "Song 36".
  // The escaped characters make both sides decode on reading and encode again on printing.
  std::string doc = "<catalogue version=\"3\">";
  for (int i = 0; doc.size() < bytes; ++i) {
    doc += "<song id=\"" + std::to_string(i) + "\" name=\"Song " + std::to_string(i * 37 % 1000) +
           " &amp; more\" singer=\"Singer " + std::to_string(i % 50) + "\"><file path=\"songs/" +
           std::to_string(i) + ".mkv\" size=\"" + std::to_string(1000000 + i) + "\"/><tags><tag>pop</tag>"
           "<tag>year</tag></tags><note>line &lt;" + std::to_string(i) + "&gt;</note></song>";
  }
  return doc + "</catalogue>";
}

const std::string& Document() {
  // Made on the first call and then shared by both sides. Each asks for it ahead of its timed
  // loop, so the building isn't measured. The size asked for is 10,485,760 bytes.
  static const std::string doc = MakeDocument(10u << 20);
  return doc;
}

void XmlOurs(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    XMLTag* root = orbXMLFromString(doc.c_str());
    benchmark::DoNotOptimize(strlen(orbXMLToString(root)));
    // The tree is freed inside the loop, as xmlFreeDoc does on the other side, so both timings
    // include the teardown.
    orbDeleteXMLTag(root);
  }
  // Counts the bytes read, not those printed. Both sides thus use the same figure, and their ratio
  // depends on time alone.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void XmlLibxml2(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // XML_PARSE_HUGE lifts the parser's built-in size limits, and XML_PARSE_NOBLANKS drops text
    // nodes that are only blanks.
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, XML_PARSE_NOBLANKS | XML_PARSE_HUGE);
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(d, &out, &size);
    benchmark::DoNotOptimize(size);
    // The printed text is a buffer of its own, apart from the document, and has to be freed
    // separately.
    xmlFree(out);
    xmlFreeDoc(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

// One line of the result. The names ours and theirs are keys under which RatioReporter finds the
// speeds, so they must differ between rows even where the function is the same: CallStraight runs
// as "CallStraight" and as "StraightAgainstFloor". A goal of 0 marks a floor.
struct Pair {
  const char* what;
  const char* ours;
  void (*oursFn)(benchmark::State&);
  const char* theirs;
  void (*theirsFn)(benchmark::State&);
  const char* counter;
  double goal;
};
const Pair kPairs[] = {
    {"scriptCallFunction/Lua C API", "CallOurs", CallOurs, "CallStraight", CallStraight, "items_per_second", 0.9},
    {"floor (Lua C API plus a copy of the value)/Lua C API", "CallCopyFloor", CallStraightWithCopy,
     "StraightAgainstFloor", CallStraight, "items_per_second", 0},
    {"module object method/plain userdata method", "MethodOurs", MethodOurs, "MethodPlain", MethodPlain,
     "items_per_second", 0.5},
    {"floor (C __index, then C method)/plain userdata method", "MethodFloor", MethodFloor, "PlainAgainstFloor",
     MethodPlain, "items_per_second", 0},
    {"orbXML read+print/libxml2", "XmlOurs", XmlOurs, "XmlLibxml2", XmlLibxml2, "bytes_per_second", 1.0},
};
// Used both for registering in main and for collecting in Finalize, which must agree.
constexpr int kRounds = 3;

std::string RunName(const char* side, int round) { return std::string(side) + "/" + std::to_string(round); }

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    vocora::bench::SampleLoad();
    for (const auto& run : runs) {
      // Each benchmark here sets one of these two counters, so a run stores one speed under its
      // name.
      for (const char* counter : {"items_per_second", "bytes_per_second"}) {
        auto it = run.counters.find(counter);
        if (it != run.counters.end())
          speed_[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Ratios can be formed only now, when both sides of every round have run. A round lacking either
  // speed is left out, and a pair with no rounds left prints nothing.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& p : kPairs) {
      std::vector<double> ratios;
      for (int r = 0; r < kRounds; ++r) {
        double a = Find(RunName(p.ours, r)), b = Find(RunName(p.theirs, r));
        // These are speeds, so ours goes on top: 900,000 against 1,000,000 calls per second gives
        // 0.9.
        if (a > 0 && b > 0)
          ratios.push_back(a / b);
      }
      if (!ratios.empty())
        vocora::bench::PrintRatio(p.what, ratios, vocora::bench::Turns::kAlternated, p.goal);
    }
  }

 private:
  // The library adds the minimum time to the name, so "MethodOurs/0" is stored with a suffix and
  // has to be found by its beginning. This holds for single-digit rounds only, since
  // "MethodOurs/1" would also match round 10. Returns 0 if nothing matches.
  double Find(const std::string& prefix) const {
    for (const auto& [name, speed] : speed_)
      if (name.rfind(prefix, 0) == 0)
        return speed;
    return 0;
  }
  std::map<std::string, double> speed_;
};

}  // namespace


int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SetUpScripts()) {
    std::fprintf(stderr, "bench_orb: the script side could not be set up\n");
    return 1;
  }
  // Done up front so that the first timed parse doesn't pay for libxml2's set-up.
  xmlInitParser();
  for (const Pair& p : kPairs) {
    for (int r = 0; r < kRounds; ++r) {
      bool oursFirst = vocora::bench::OursFirst(r);
      for (int k = 0; k < 2; ++k) {
        // If ours goes first, k = 0 picks ours and k = 1 theirs; otherwise the two swap.
        // Benchmarks run in the order they are registered, so this sets the turns.
        bool ours = (k == 0) == oursFirst;
        benchmark::RegisterBenchmark(RunName(ours ? p.ours : p.theirs, r).c_str(), ours ? p.oursFn : p.theirsFn)
            ->MinTime(0.3);
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
