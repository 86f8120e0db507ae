/*
 * Checks the settings reader and proxy parser directly, then the start and end sequence through
 * the call lists that the neighbouring libraries record. The expectations count on fresh process
 * state in each test: the shell keeps its settings and first proxy record for the life of the
 * process, and the call lists grow until cleared. Tests that start an application therefore can't
 * simply be chained in one process.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <orbEngine/orbEngine.h>
#include <orbFS/orbFS.h>
#include <orbHTTPClient/orbHTTPClient.h>
#include <orbIPC/orbIPC.h>
#include <orbModule/orbModule.h>
#include <orbScript/orbScript.h>
#include <orbShell/orbShell.h>

#include <lua.hpp>
#include <win/module.h>
#include <win/text.h>

#include "AppSettings.h"
#include "testing/TestHome.h"

namespace {

using orbshell::AppSettings;
using Calls = std::vector<std::string>;

// Relative folders such as "C:/apps/demo.storage" land in a folder of the test's own.
class OrbShell : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = vocora::testing::MakeTempDir("shell");
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(chdir(vocora::testing::TestHome().c_str()), 0); }
  std::string folder_;
};

// Covers the four libraries whose calls are recorded; script and module libraries are not looked
// at.
bool NoStandInCalls() {
  return orbEngineCalls().empty() && orbFSCalls().empty() && orbHTTPClientCalls().empty() && orbIPCCalls().empty();
}

TEST_F(OrbShell, SettingsDeriveTheFolders) {
  // Backslashes are turned in app but not in storage, hence the mixed "D:\data/demo.storage".
  // "/opt/app//" loses one slash, so the name after the last slash is empty and the folder becomes
  // "/opt/app/.storage".
  struct Case {
    const char* text;
    const char* app;
    const char* storage;
    const char* moduleFolder;
  } cases[] = {
      {"app=\"C:\\apps\\demo\\\"", "C:/apps/demo", "C:/apps/demo.storage", "C:/apps/demo.dll"},
      {"app=\"C:\\apps\\demo\" storage=\"D:\\data\"", "C:/apps/demo", "D:\\data/demo.storage", "C:/apps/demo.dll"},
      {"app=\"demo\" storage=\"S\"", "demo", "S", "demo.dll"},
      {"app=\"/opt/app//\"", "/opt/app/", "/opt/app/.storage", "/opt/app/.dll"},
      {"app=\"/a\" dllpath=\"/mods\" srcipc=\"s\"", "/a", "/a.storage", "/mods"},
      {"app = \"/a\" dllpath=\"\"", "/a", "/a.storage", "/a.dll"},
      {"app=\"/a/b\" storage=\"\"", "/a/b", "/a/b.storage", "/a/b.dll"},
      {"app=\"C\" storage=\"\"", "C", "C.storage", "C.dll"},
      // Only the letters count, and the first quotes after them.
      {"<x app='no' other=\"/q\"/>", "/q", "/q.storage", "/q.dll"},
  };
  for (const Case& c : cases) {
    // A fresh object for each row, since values left from an earlier Apply would hide a missing
    // derivation.
    AppSettings s;
    ASSERT_TRUE(s.Apply(c.text)) << c.text;
    EXPECT_EQ(s.app, c.app) << c.text;
    EXPECT_EQ(s.storage, c.storage) << c.text;
    EXPECT_EQ(s.webCache, std::string(c.storage) + "/.webcache") << c.text;
    EXPECT_EQ(s.moduleFolder, c.moduleFolder) << c.text;
    EXPECT_EQ(s.configFile, "app.xml");
  }
  // An app that is absent, empty, unterminated or just "/" ends as an empty string. The storage
  // value "x" must not show up either, because folders are set after the app check.
  for (const char* noApp : {"storage=\"x\"", "app=\"\"", "app=\"/\"", "app=\"unterminated", "nothing here"}) {
    AppSettings s;
    EXPECT_FALSE(s.Apply(noApp)) << noApp;
    EXPECT_EQ(s.storage, "") << noApp;
  }
}

TEST_F(OrbShell, ASecondApplyKeepsWhatItsTextDoesNotName) {
  AppSettings s;
  ASSERT_TRUE(s.Apply("app=\"/x/demo\" srcipc=\"a\" destipc=\"b\" proxy=\"http, h, 1\""));
  // This text names no app, yet Apply succeeds because the app from the first call is still there.
  ASSERT_TRUE(s.Apply("srcipc=\"c\""));
  EXPECT_EQ(s.app, "/x/demo");
  EXPECT_EQ(s.storage, "/x/demo.storage");
  EXPECT_EQ(s.moduleFolder, "/x/demo.dll");
  EXPECT_EQ(s.srcIPC, "c");
  EXPECT_EQ(s.destIPC, "b");
  EXPECT_EQ(s.proxyText, "http, h, 1");
  ASSERT_TRUE(s.Apply("app=\"/y/other\""));
  EXPECT_EQ(s.storage, "/x/demo.storage");  // derived values stay too
}

TEST_F(OrbShell, ProxyTextGivesTheRecord) {
  // "h " keeps its trailing blank because the scan stops at the comma. "ftp" has three readable
  // fields but an unknown kind, while "port" is no number, so the scan ends after two fields; both
  // give kind 0.
  struct Case {
    const char* text;
    int kind;
    const char* host;
    int port;
    const char* fourth;
  } cases[] = {
      {"socks5, proxy.example, 1080", 2, "proxy.example", 1080, ""},
      {"SOCKS5, h, 1", 2, "h", 1, ""},
      {"Http, h , 8080, user, secret, x", 1, "h ", 8080, "user"},
      {"socks5, h, 70000", 2, "h", 70000 & 0xFFFF, ""},
      {"ftp, h, 21", 0, "h", 0, ""},
      {"socks5, proxy.example", 0, "proxy.example", 0, ""},
      {"socks5, h, port", 0, "h", 0, ""},
      {"", 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    HTTPProxyInfo record = {};
    orbshell::ProxyBuffers buffers = {};
    orbshell::ParseProxy(c.text, &record, &buffers);
    EXPECT_EQ(record.kind, c.kind) << c.text;
    EXPECT_STREQ(record.host, c.host) << c.text;
    // With kind 0 the port column doesn't count: the "ftp" row still stores 21 in the record.
    if (c.kind) {
      EXPECT_EQ(record.port, c.port) << c.text;
      EXPECT_STREQ(record.fourth, c.fourth) << c.text;
    }
    EXPECT_EQ(record.zero, 0);
  }
  // The scan takes 255 of the 400 letters, then meets another letter where it needs a comma. It
  // ends with two fields read, and the host buffer is full but terminated.
  std::string longHost = "http, " + std::string(400, 'h') + ", 1";
  HTTPProxyInfo record = {};
  orbshell::ProxyBuffers buffers = {};
  orbshell::ParseProxy(longHost, &record, &buffers);
  EXPECT_EQ(strlen(record.host), 255u);
}

TEST_F(OrbShell, StartMakesTheCallsInOrder) {
  // An arbitrary nonzero result shows that orbStartApp passes on what the engine returns.
  orbEngineSetRunResult(17);
  // The backslash before "demo" and the trailing one check that the normalised path reaches the
  // file system calls.
  std::string text = "app=\"" + folder_ + "\\demo\\\" srcipc=\"chan\" destipc=\"core\" proxy=\"socks5, h, 1080\"";
  EXPECT_EQ(orbStartApp(text.c_str()), 17);
  std::string app = folder_ + "/demo";
  std::string storage = app + ".storage";
  std::string cache = storage + "/.webcache";
  EXPECT_EQ(orbFSCalls(), (Calls{"orbFSCreateDirectory(" + storage + ")", "orbFSCreateDirectory(" + cache + ")",
                                 "orbFSMountPath(app:, " + app + ", 0)", "orbFSMountPath(storage:, " + storage + ", 0)",
                                 "orbFSMountPath(http:, " + cache + ", 0)"}));
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_EQ(orbFSMountedPath("http:"), cache);
  EXPECT_EQ(orbIPCCalls(), Calls{"IPCStartup(chan_" + std::to_string(getpid()) + ")"});
  EXPECT_EQ(orbEngineCalls(), (Calls{"orbSetCoreAppName(core)", "orbRunApplication(app.xml)"}));
  EXPECT_EQ(orbHTTPClientCalls(), (Calls{"orbHTTPStartup()", "orbHTTPSetDefaultProxy(2, h, 1080, , , )",
                                         "orbHTTPSetDownloadDirectory(" + cache + ")"}));
  // The module loader works on the derived folder.
  std::vector<std::string> errors;
  // Takes the place of the shell's own reporter, so the loader's message can be compared as text.
  orbSetErrorFunc(reinterpret_cast<intptr_t>(&errors), [](intptr_t user, const char* m) {
    reinterpret_cast<std::vector<std::string>*>(user)->emplace_back(m);
  });
  lua_State* L = orbGetScriptContext();
  ASSERT_NE(L, nullptr);
  // A module that can't be loaded doesn't raise a Lua error here; the chunk succeeds and the
  // failure arrives through the error function.
  EXPECT_EQ(luaL_dostring(L, "return require('mod')"), 0);
  lua_settop(L, 0);
  EXPECT_EQ(errors, Calls{"RuntimeStub.Connect:module load failed:" + app + ".dll/mod.dll"});
}

TEST_F(OrbShell, SecondStartKeepsSettingsAndTheFirstProxy) {
  // The app folder need not exist, and the relative storage folder is created inside the test's
  // own folder.
  ASSERT_EQ(orbStartApp("app=\"/nonexistent-root/demo\" storage=\"rel\" proxy=\"socks5, first, 1\""), 0);
  // Cleared so that the indexes below refer to the second start.
  orbFSClearCalls();
  orbHTTPClientClearCalls();
  orbIPCClearCalls();
  ASSERT_EQ(orbStartApp("srcipc=\"again\" proxy=\"http, second, 2\""), 0);
  // The second text names no storage, so the folder derived in the first start is used again.
  EXPECT_EQ(orbFSCalls()[0], "orbFSCreateDirectory(rel/demo.storage)");
  // Index 1 follows orbHTTPStartup. Kind 2 and host "first" show that the second proxy text was
  // not parsed.
  EXPECT_EQ(orbHTTPClientCalls()[1], "orbHTTPSetDefaultProxy(2, first, 1, , , )");
  EXPECT_EQ(orbIPCCalls(), Calls{"IPCStartup(again_" + std::to_string(getpid()) + ")"});
}

TEST_F(OrbShell, NoProxyWhenTheTextLacksThePort) {
  // Two fields are read, so the kind stays 0 and the shell passes a null record, meaning no
  // default proxy.
  ASSERT_EQ(orbStartApp("app=\"/a\" storage=\"s\" proxy=\"socks5, h\""), 0);
  EXPECT_EQ(orbHTTPClientCalls()[1], "orbHTTPSetDefaultProxy((null))");
}

TEST_F(OrbShell, EmptyTextOrAppStartsNothing) {
  // The empty text returns before settings exist; the others reach Apply and fail on the app
  // value. The last one is a single backslash, which becomes "/" and then nothing.
  for (const char* text : {"", "storage=\"x\" srcipc=\"y\"", "app=\"\"", "app=\"\\\""}) {
    EXPECT_EQ(orbStartApp(text), 0) << text;
    EXPECT_TRUE(NoStandInCalls()) << text;
  }
  EXPECT_EQ(orbStartApp(nullptr), 0);
  EXPECT_TRUE(NoStandInCalls());
  // The storage folder named in the second text was not created.
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// What the end callback found.
struct EndSeen {
  bool called = false;
  bool contextClosed = false;
  Calls engine;
  Calls ipc;
  // Stays −1 when the module's counts could not be fetched, which differs from both 0 and 1.
  int moduleSawContext = -1;
};
// Global because the callbacks are plain function pointers, and a lambda with captures would not
// convert to one.
EndSeen g_end;
bool g_startSawNoRun = false;

std::string ModulePath() { return vocora::testing::ProgramDir() + "/orbtest_modules/fwb.dll"; }

// Filled by the module's exported function through a pointer, so the layout must match what that
// function writes.
struct Counts {
  int opened, registered, loaded, unloaded, contextAtUnload;
};

TEST_F(OrbShell, EndShutsTheLoaderDownBeforeTheContextAndCallsTheEndCallbackLast) {
  orbRegisterCallback(
      [] {
        g_startSawNoRun = orbEngineCalls().size() == 1;  // orbSetCoreAppName only
      },
      [] {
        g_end.called = true;
        g_end.contextClosed = orbGetScriptContext() == nullptr;
        g_end.engine = orbEngineCalls();
        g_end.ipc = orbIPCCalls();
        // Looks the module up without loading it, so a null handle leaves moduleSawContext at −1
        // and the test fails.
        if (HMODULE m = GetModuleHandleW(win::Utf8ToWide(ModulePath()).c_str())) {
          FARPROC p = GetProcAddress(m, "TestModuleGetCounts");
          void (*get)(Counts*) = nullptr;
          // Copies the pointer's bytes to change its type without a cast between unrelated
          // function types.
          memcpy(&get, &p, sizeof(get));
          Counts counts = {};
          get(&counts);
          g_end.moduleSawContext = counts.contextAtUnload;
        }
      });
  ASSERT_EQ(orbStartApp(("app=\"" + folder_ + "/app\"").c_str()), 0);
  EXPECT_TRUE(g_startSawNoRun);
  // Must follow the start, which sets up the loader, and precede the end, so that there is a
  // module to unload.
  ASSERT_EQ(orbModuleRequire(ModulePath().c_str()), 1);
  EXPECT_EQ(orbEndApp(), 1);
  ASSERT_TRUE(g_end.called);
  EXPECT_TRUE(g_end.contextClosed);
  // The module saw an open context at unload, while the end callback found it closed; together
  // they prove the order.
  EXPECT_EQ(g_end.moduleSawContext, 1);
  EXPECT_EQ(g_end.engine, (Calls{"orbSetCoreAppName()", "orbRunApplication(app.xml)", "orbExitApplication()"}));
  EXPECT_EQ(g_end.ipc.back(), "IPCCleanup()");
  // Removes the callbacks so that a later start or end doesn't write to these globals.
  orbRegisterCallback(nullptr, nullptr);
}

// What the shell's reporter wrote to the standard error.
TEST_F(OrbShell, ScriptErrorsGoToTheDebuggerOutput) {
  ASSERT_EQ(orbStartApp(("app=\"" + folder_ + "/app\"").c_str()), 0);
  // Empties the stream before the switch, so earlier output doesn't land in the temporary file.
  fflush(stderr);
  FILE* sink = tmpfile();
  int saved = dup(fileno(stderr));
  dup2(fileno(sink), fileno(stderr));
  // The three non-ASCII bytes check the way from UTF-8 to wide text and back.
  orbDoError("script failed: \xE9\x94\x99");
  // Must come before the descriptor is restored, or buffered text would go to the real standard
  // error.
  fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  rewind(sink);
  char buffer[128] = {};
  size_t n = fread(buffer, 1, sizeof(buffer) - 1, sink);
  fclose(sink);
  // The line ending is added by the reporter, not by the script error.
  EXPECT_EQ(std::string(buffer, n), "script failed: \xE9\x94\x99\r\n");
}

}  // namespace
