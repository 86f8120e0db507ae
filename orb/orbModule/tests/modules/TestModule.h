#pragma once
// What the test modules tell the tests: how often each entry ran and what they were given.
struct RuntimeHost;

struct TestModuleCounts {
  int opened;
  int registered;
  int loaded;
  int unloaded;
  int contextAtUnload;  // the host could still make a table when orbUnload ran
};

typedef void (*TestModuleCountsProc)(TestModuleCounts* out);
typedef void (*TestModuleResultsProc)(int registerResult, int loadResult, int unloadResult);
typedef RuntimeHost* (*TestModuleHostProc)();
