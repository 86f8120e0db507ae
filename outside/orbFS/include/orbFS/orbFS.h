#pragma once
// Stand-in of the framework's file system: folders are made on disk ("\" is a separator), mount prefixes map to
// folders. One thread, like its callers.
#include <string>
#include <vector>

extern "C" {
// Creates the folder and its parents; 1 when it exists afterwards.
int orbFSCreateDirectory(const char* path);
// Maps the prefix ("app:", "storage:", "http:") to the folder, replacing an earlier mapping. 1, or 0 for a null
// or empty prefix or a null folder.
int orbFSMountPath(const char* prefix, const char* folder, int flags);
}

// The folder mounted on the prefix, or "" when there is none.
std::string orbFSMountedPath(const std::string& prefix);
// For the tests.
const std::vector<std::string>& orbFSCalls();
void orbFSClearCalls();
