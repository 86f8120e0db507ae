#pragma once
// Time-limited front ends of two blocking system queries: host-name lookup and proxy detection. On the client's
// main thread the query runs on a worker and the caller waits at most 1000 ms; a table of last answers fills in
// when the worker is late and is refreshed behind. Every other thread, every other process, and every call after
// UnInit runs the query directly. All functions may be called from any thread.
#include <CantixCommon/Proxy_Util.h>
#include <win/net.h>

namespace Util::SystemAPI {

// Null when the name cannot be resolved. The caller never frees the record: on the worker path it stays valid
// until the same thread calls again or until UnInit; on the direct path it is the per-thread system record.
hostent* GetHostByName(const char* name);

// The system proxy for `url`; false when none was found.
bool GetAutoDetectIEProxy(const wchar_t* url, Proxy_Util& out);

// Shuts both front ends down (stores the answers when called on the client main thread); later calls do nothing.
void UnInit();

// True when this process is the launcher and the calling thread is its main thread.
bool IsClientMainThread();

}  // namespace Util::SystemAPI
