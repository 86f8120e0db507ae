#pragma once
// Live objects and server locks of this module, for DllCanUnloadNow. Any thread.
namespace vocorabs {
void LockModule();
void UnlockModule();
long ModuleCount();
}  // namespace vocorabs
