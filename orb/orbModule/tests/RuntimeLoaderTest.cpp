/*
 * Runs the module loader end to end against small real shared libraries. Loads go in through
 * require in Lua or through orbModuleRequire in C++, and results come back as Lua globals, as
 * collected error texts and as counters that the modules keep about themselves. A loaded module is
 * recorded by name until orbModuleShutdown, so what a repeated load does depends on whether a
 * shutdown stands between the two. The counters live in the libraries' own statics and survive a
 * shutdown.
 */
#include <unistd.h>

#include <filesystem>

#include "ModuleTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace orbtest;

// A module folder of the test's own with copies of the test modules (and whatever links a case adds).
std::string CopyModules(const std::vector<std::string>& names) {
  // Real copies are needed here: a link to ModulesDir() would lead out of the new folder and be
  // refused, as the evil case further down shows.
  std::string folder = vocora::testing::MakeTempDir("mods");
  for (const std::string& name : names)
    fs::copy_file(ModulesDir() + "/" + name + ".so", folder + "/" + name + ".so");
  return folder;
}

TEST(RuntimeLoader, RequireJoinsTheFolderAndTheName) {
  orbSetErrorFunc(0, CollectError);
  struct Case {
    const char* folder;
    const char* expectedPath;
  } cases[] = {
      {"C:\\mods", "C:\\mods/abc.dll"},
      {"C:/mods/", "C:/mods/abc.dll"},
      {"C:\\mods\\", "C:\\mods\\abc.dll"},
  };
  for (const Case& c : cases) {
    Errors().clear();
    orbModuleInit(c.folder);
    ASSERT_EQ(RunLua("loaded = require('abc')"), "");
    // A failed load comes back as the value false and not as a Lua error, which is why the script
    // itself still runs to its end.
    EXPECT_EQ(GlobalText("loaded"), "false");
    EXPECT_EQ(Errors(), std::vector<std::string>{std::string("RuntimeStub.Connect:module load failed:") +
                                                 c.expectedPath})
        << c.folder;
  }
  EXPECT_EQ(lua_gettop(orbGetScriptContext()), 0);
}

TEST(RuntimeLoader, ModuleNameComesFromThePath) {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  std::string root = vocora::testing::MakeTempDir("paths");
  fs::create_directories(root + "/x/y");
  fs::create_directories(root + "/dir");
  fs::copy_file(ModulesDir() + "/net.so", root + "/x/y/net.so");
  // This is the framework module fwb under another file name. It needs no luaopen function that
  // matches its name, so it can load as Net.DLL.
  fs::copy_file(ModulesDir() + "/fwb.so", root + "/dir/Net.so");

  // luaopen_net is found only under the name net.
  EXPECT_EQ(orbModuleRequire((root + "/x/y/net.dll").c_str()), 1);
  EXPECT_EQ(GlobalText("net_opened"), "1");
  // The name is recorded: require("net") gives true without opening it again.
  ASSERT_EQ(RunLua("again = require('net')"), "");
  EXPECT_EQ(GlobalText("again"), "true");
  // luaopen_net writes its running count into net_opened, so a 2 here would mean that the opener
  // ran again.
  EXPECT_EQ(GlobalText("net_opened"), "1");

  // "dir/Net.DLL" has no lower-case ".dll": the name is Net.DLL, which another folder's Net.DLL then finds.
  EXPECT_EQ(orbModuleRequire((root + "/dir/Net.DLL").c_str()), 1);
  // The folder nowhere is never made, so this 1 can only come from the recorded name.
  EXPECT_EQ(orbModuleRequire((root + "/nowhere/Net.DLL").c_str()), 1);
  EXPECT_TRUE(Errors().empty());
  // ...while Net.dll is another name, and nothing answers it there.
  EXPECT_EQ(orbModuleRequire((root + "/nowhere/Net.dll").c_str()), 0);

  Errors().clear();
  // A path without a folder is refused by the loader itself, even though a module named net is
  // recorded by now. A full path gets as far as the connect step and fails there because the file
  // is missing.
  struct Case {
    const char* path;
    const char* report;
  } failures[] = {
      {"net", "RuntimeLoader.LoadByC:module load failed:net"},
      {"", "RuntimeLoader.LoadByC:module load failed:"},
      {"/no/such/folder/abc.dll", "RuntimeStub.Connect:module load failed:/no/such/folder/abc.dll"},
  };
  for (const Case& c : failures) {
    Errors().clear();
    EXPECT_EQ(orbModuleRequire(c.path), 0) << c.path;
    EXPECT_EQ(Errors(), std::vector<std::string>{c.report}) << c.path;
  }
}

// Both calls give true, but only the first one runs orbRegisterHostFuncs and orbLoad.
TEST(RuntimeLoader, SecondRequireCallsNoEntry) {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  ASSERT_EQ(RunLua("first = require('fwa'); second = require('fwa')"), "");
  EXPECT_EQ(GlobalText("first"), "true");
  EXPECT_EQ(GlobalText("second"), "true");
  // The counts are absolute, so the expected values hold only when nothing has loaded fwa earlier
  // in the same process.
  TestModuleCounts counts = CountsOf(ModulesDir() + "/fwa.dll");
  EXPECT_EQ(counts.registered, 1);
  EXPECT_EQ(counts.loaded, 1);
  EXPECT_EQ(counts.unloaded, 0);
  EXPECT_TRUE(Errors().empty());
}

TEST(RuntimeLoader, LuaOpenerModuleNeverGetsTheFrameworkEntries) {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  ASSERT_EQ(RunLua("loaded = require('net')"), "");
  EXPECT_EQ(GlobalText("loaded"), "true");
  // The shutdown comes before the counts are read, so that the zero for unloaded covers orbUnload
  // as well.
  EXPECT_EQ(orbModuleShutdown(), 1);
  TestModuleCounts counts = CountsOf(ModulesDir() + "/net.dll");
  EXPECT_EQ(counts.opened, 1);
  EXPECT_EQ(counts.registered, 0);
  EXPECT_EQ(counts.loaded, 0);
  EXPECT_EQ(counts.unloaded, 0);
}

TEST(RuntimeLoader, FailingEntriesAreReportedAndTheModuleIsNotRecorded) {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  std::string fwa = ModulesDir() + "/fwa.dll";
  ASSERT_EQ(RunLua("require('nounload')"), "");
  EXPECT_EQ(Errors(), std::vector<std::string>{"RuntimeStub.Connect:export function not found:orbUnload"});
  // fwa must be in the process before its results can be set.
  ASSERT_EQ(orbModuleRequire(fwa.c_str()), 1);
  // Without this shutdown fwa would stay recorded, and require in the loop would give true without
  // running the entries with their new results.
  orbModuleShutdown();
  auto results = ModuleExport<TestModuleResultsProc>(fwa, "TestModuleResults");
  ASSERT_NE(results, nullptr);
  struct Case {
    int reg, load;
    const char* report;
  } cases[] = {
      {0, 1, "RuntimeStub.RegisterHostFuncs:orbRegisterHostFuncs return false"},
      {1, 0, "RuntimeStub.Load:orbLoad return false"},
  };
  for (const Case& c : cases) {
    Errors().clear();
    results(c.reg, c.load, 1);
    // The counters add up over the cases, so each case compares with its own starting point.
    TestModuleCounts before = CountsOf(fwa);
    ASSERT_EQ(RunLua("loaded = require('fwa')"), "");
    EXPECT_EQ(GlobalText("loaded"), "false");
    EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
    // Not recorded: the next load runs the entries again.
    results(1, 1, 1);
    ASSERT_EQ(RunLua("loaded = require('fwa')"), "");
    EXPECT_EQ(GlobalText("loaded"), "true");
    // One call comes from the refused load and one from the good load. With registered at 1 before
    // the loop, the first case takes it to 3 and the second to 5.
    EXPECT_EQ(CountsOf(fwa).registered, before.registered + 2);
    // Forgets fwa again, so that the next case really runs its entries.
    orbModuleShutdown();
  }
}

// fwa is loaded last but comes first by name, and its orbUnload is set to fail. The count of fwb
// then shows that the shutdown went on to the next module.
TEST(RuntimeLoader, ShutdownUnloadsEveryModuleInNameOrderAndGoesOnAfterAFailure) {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  std::string fwa = ModulesDir() + "/fwa.dll";
  std::string fwb = ModulesDir() + "/fwb.dll";
  ASSERT_EQ(RunLua("assert(require('fwb')); assert(require('fwa'))"), "");
  ModuleExport<TestModuleResultsProc>(fwa, "TestModuleResults")(1, 1, 0);
  // The result is 1 even though one module reported a failure.
  EXPECT_EQ(orbModuleShutdown(), 1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"RuntimeStub.Unload:orbUnload return false"});
  EXPECT_EQ(CountsOf(fwa).unloaded, 1);
  EXPECT_EQ(CountsOf(fwb).unloaded, 1);
  EXPECT_EQ(CountsOf(fwb).contextAtUnload, 1);
  // The map is empty: loading works again, and the global require stays.
  ASSERT_EQ(RunLua("again = require('fwb')"), "");
  EXPECT_EQ(GlobalText("again"), "true");
  // The second load ran orbLoad again, and the count is 2 because the module's statics outlived
  // the shutdown.
  EXPECT_EQ(CountsOf(fwb).loaded, 2);
}

TEST(RuntimeLoader, RequireRefusesNamesThatLeaveTheModuleFolder) {
  orbSetErrorFunc(0, CollectError);
  std::string folder = CopyModules({"fwb"});
  fs::create_directories(folder + "/a");
  // a/b.so really exists, so the case 'a/b' fails because of the name and not for want of a file.
  fs::copy_file(ModulesDir() + "/fwa.so", folder + "/a/b.so");
  fs::create_symlink(ModulesDir() + "/fwa.so", folder + "/evil.so");
  fs::create_symlink(folder + "/fwb.so", folder + "/alias.so");
  orbModuleInit(folder.c_str());
  // The name with a zero byte would load fwb if it were cut off at that byte. The link evil has a
  // plain name, so it passes the name check and is refused only at the connect step.
  struct Case {
    const char* script;
    const char* report;  // after the folder
  } cases[] = {
      {"return require('../x')", "RuntimeLoader.LoadByC:module load failed:"},
      {"return require('a/b')", "RuntimeLoader.LoadByC:module load failed:"},
      {"return require('a\\\\b')", "RuntimeLoader.LoadByC:module load failed:"},
      {"return require('..')", "RuntimeLoader.LoadByC:module load failed:"},
      {"return require('')", "RuntimeLoader.LoadByC:module load failed:"},
      {"return require('fwb\\0x')", "RuntimeLoader.LoadByC:module load failed:"},
      {"return require('evil')", "RuntimeStub.Connect:module load failed:"},
  };
  lua_State* L = orbGetScriptContext();
  for (const Case& c : cases) {
    Errors().clear();
    ASSERT_EQ(luaL_dostring(L, c.script), LUA_OK) << c.script;
    // The type is checked first, because nil would also count as false in lua_toboolean.
    EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN) << c.script;
    EXPECT_FALSE(lua_toboolean(L, -1)) << c.script;
    lua_settop(L, 0);
    ASSERT_EQ(Errors().size(), 1u) << c.script;
    // rfind with position 0 tests for a prefix, so the rest of the reported path is left open.
    EXPECT_EQ(Errors()[0].rfind(std::string(c.report) + folder + "/", 0), 0u) << Errors()[0];
  }
  // evil.so points at this very library, so an orbLoad run through the link would be counted here.
  EXPECT_EQ(CountsOf(ModulesDir() + "/fwa.dll").loaded, 0);
  // A link that stays in the folder is followed.
  Errors().clear();
  ASSERT_EQ(RunLua("inside = require('alias')"), "");
  EXPECT_EQ(GlobalText("inside"), "true");
  EXPECT_TRUE(Errors().empty());
  // A number is taken as its text; anything else is the usual argument error.
  ASSERT_EQ(RunLua("number = require(5)"), "");
  // The number becomes the name 5, for which the folder has no module, so the load fails in the
  // usual way.
  EXPECT_EQ(GlobalText("number"), "false");
  EXPECT_NE(RunLua("require({})").find("bad argument #1 to 'require' (string expected, got table)"),
            std::string::npos);
}

TEST(RuntimeLoader, ManyLoadsOutsideLuaLeaveTheStackAsItWas) {
  orbSetErrorFunc(0, CollectError);
  orbModuleInit(ModulesDir().c_str());
  lua_State* L = orbGetScriptContext();
  // A value of the caller's own at the bottom shows both lost and left-over slots. luaopen_net
  // leaves two strings and a table at every call, which would come to 30000 slots here if the
  // loader did not clear them.
  lua_pushliteral(L, "mine");
  std::string net = ModulesDir() + "/net.dll";
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(orbModuleRequire(net.c_str()), 1);
    ASSERT_EQ(orbModuleShutdown(), 1);
  }
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_STREQ(lua_tostring(L, 1), "mine");
  // Each shutdown forgets net, so every round calls luaopen_net anew.
  EXPECT_EQ(CountsOf(net).opened, 10000);
  lua_settop(L, 0);
}

}  // namespace
