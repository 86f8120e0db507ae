#pragma once
// What the bridge's objects share with its entry points: the count of live objects and server locks, which
// DllCanUnloadNow answers from.
#include <win/types.h>

namespace cantixapi {

void ObjectMade();
void ObjectGone();
// Live objects of both classes.
long LiveObjects();
// Set once a window class was registered: the library then stays loaded (the class holds its procedure).
void KeepLoaded();

}  // namespace cantixapi
