/*
 * Brings the framework up in dependency order and hands control to the engine, whose result
 * becomes the result of the start. Settings, proxy record and callbacks are process-wide and
 * survive orbEndApp, so a later start builds on them.
 */
#include <orbEngine/orbEngine.h>
#include <orbFS/orbFS.h>
#include <orbHTTPClient/orbHTTPClient.h>
#include <orbIPC/orbIPC.h>
#include <orbModule/orbModule.h>
#include <orbScript/orbScript.h>
#include <orbShell/orbShell.h>
#include <win/debug.h>
#include <win/process.h>
#include <win/text.h>

#include <string>

#include "AppSettings.h"

namespace {

orbshell::AppSettings* g_settings = nullptr;
// The proxy record lives, zero-filled, until the library is unloaded; it is parsed once.
HTTPProxyInfo g_proxy = {};
orbshell::ProxyBuffers g_proxyBuffers = {};
bool g_proxyParsed = false;
orbAppCallback g_start = nullptr;
orbAppCallback g_end = nullptr;

void ReportToDebugger(intptr_t, const char* text) {
  std::wstring line = win::Utf8ToWide(text ? text : "");
  line += L"\r\n";
  OutputDebugStringW(line.c_str());
}

}  // namespace

extern "C" {

int orbStartApp(const char* text) {
  if (!text || !*text)
    return 0;
  if (!g_settings)
    g_settings = new orbshell::AppSettings;
  orbshell::AppSettings& s = *g_settings;
  if (!s.Apply(text))
    return 0;
  // The web cache lies inside the storage folder, so storage is created first.
  orbFSCreateDirectory(s.storage.c_str());
  orbFSCreateDirectory(s.webCache.c_str());
  orbFSMountPath("app:", s.app.c_str(), 0);
  orbFSMountPath("storage:", s.storage.c_str(), 0);
  orbFSMountPath("http:", s.webCache.c_str(), 0);
  // The process id keeps channel names of parallel processes apart: "chan" in process 1234 becomes
  // "chan_1234".
  std::string ipcName = s.srcIPC + "_" + std::to_string(GetCurrentProcessId());
  IPCStartup(ipcName.c_str());
  orbSetCoreAppName(s.destIPC.c_str());
  orbHTTPStartup();
  // A proxy text given to a later start is stored in the settings but no longer changes the
  // record.
  if (!g_proxyParsed) {
    orbshell::ParseProxy(s.proxyText, &g_proxy, &g_proxyBuffers);
    g_proxyParsed = true;
  }
  orbHTTPSetDefaultProxy(g_proxy.kind != 0 ? &g_proxy : nullptr);
  orbHTTPSetDownloadDirectory(s.webCache.c_str());
  orbModuleInit(s.moduleFolder.c_str());
  orbSetErrorFunc(0, ReportToDebugger);
  // Runs once everything is set up but before the engine runs the application.
  if (g_start)
    g_start();
  return orbRunApplication(s.configFile.c_str());
}

int orbEndApp() {
  // Modules unload while the script context is still open, so they can still reach it.
  orbModuleShutdown();
  orbExitApplication();
  orbCloseScriptContext();
  IPCCleanup();
  if (g_end)
    g_end();
  return 1;
}

void orbRegisterCallback(orbAppCallback start, orbAppCallback end) {
  g_start = start;
  g_end = end;
}

}  // extern "C"
