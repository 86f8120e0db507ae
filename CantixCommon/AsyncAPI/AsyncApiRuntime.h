#pragma once
// Process-wide flags shared by both front ends, and the seams tests use to play the launcher's main thread and
// to stand in for the system resolver.
#include <win/net.h>
#include <win/types.h>

namespace Util::SystemAPI {

using Resolver = hostent* (*)(const char* name);

// The system's gethostbyname unless a test resolver is installed (null restores the system's).
hostent* ResolveHost(const char* name);
void SetResolverForTesting(Resolver resolver);

// Makes `threadId` the client main thread of a launcher process (0 goes back to finding it).
void SetClientMainThreadForTesting(DWORD threadId);

// Set by UnInit, never cleared.
bool IsShutDown();
// True for the caller that set it.
bool MarkShutDown();

// Logs the fixed assertion line of the asynchronous calls at level 4.
void LogAssert(const wchar_t* operation, int line);

}  // namespace Util::SystemAPI
