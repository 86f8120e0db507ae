#pragma once
// Stand-in of the framework's inter-process communication: it opens nothing, it records its calls.
#include <string>
#include <vector>

extern "C" {
int IPCStartup(const char* name);
void IPCCleanup();
}

// For the tests.
const std::vector<std::string>& orbIPCCalls();
void orbIPCClearCalls();
