#pragma once
// Service objects by name. CreateInstance makes a new object (or hands out a process singleton) that the caller
// ends with its Release; GetSharedInstance keeps one object per name for the whole process (the caller does not
// release it). Names are compared without case in both, so "configinfo" and "ConfigInfo" are one shared store.
// Any thread.
class IConfigInfo;

namespace melodex {

void* CreateInstance(const char* name);
void* GetSharedInstance(const char* name);
// Releases every registered object and empties the registry.
void ReleaseSharedInstance();
int IsShareInstanceExit(const char* name);
IConfigInfo* GetSharedInstance_ConfigInfo();
IConfigInfo* GetSharedInstance_ErrorReport();

}  // namespace melodex
