#pragma once
#include <win/cstring.h>

// Appends a separator when missing and makes every missing folder along the path; true when the folder exists.
bool CreateDirectoryTree(CStringW path);
