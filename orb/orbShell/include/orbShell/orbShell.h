#pragma once
// Starts and ends a script application of the framework for a host program, from a short settings text such as
//   app="C:\apps\demo" storage="D:\data" dllpath="..." srcipc="chan" destipc="core" proxy="socks5, host, 1080"
// The settings persist from one start to the next; one application per process (the script context cannot be
// reopened). Called from the one thread that runs the scripts.

typedef void (*orbAppCallback)();

extern "C" {

// 0 for an empty text or an empty app value (nothing is derived, created or mounted then); else what the
// application engine's run gives.
int orbStartApp(const char* settings);
// Shuts the loader, the engine, the script context and IPC down in that order, then calls the end callback.
int orbEndApp();
// Replaces both callbacks (null allowed).
void orbRegisterCallback(orbAppCallback start, orbAppCallback end);
}
