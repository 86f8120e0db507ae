#pragma once
// Internal: X key symbols as the virtual-key codes of window messages.
#include <win/types.h>

namespace win::detail {

// The virtual-key code of an unshifted key symbol (0 for a key that has none); `extended` says whether the
// key is one of the keyboard's extended keys (arrows, the navigation block, right Ctrl and Alt, keypad Enter).
UINT VirtualKeyFromKeysym(unsigned long keysym, bool* extended);

}  // namespace win::detail
