#pragma once
// Stand-in of the framework's application engine: it runs nothing, it records its calls with their arguments.
#include <string>
#include <vector>

extern "C" {
int orbSetCoreAppName(const char* name);
// Gives the value set by orbEngineSetRunResult (0 at start).
int orbRunApplication(const char* configFile);
int orbExitApplication();
}

// For the tests.
void orbEngineSetRunResult(int result);
const std::vector<std::string>& orbEngineCalls();
void orbEngineClearCalls();
