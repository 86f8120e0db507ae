// X key symbols to virtual-key codes (X11Keys.h).
#include "present/X11Keys.h"

#include <X11/keysym.h>

namespace win::detail {

// Turns an X key symbol into the virtual-key code that the presenter puts in key messages.
// Letters, digits, function keys and keypad digits are computed by their offset in a contiguous
// range; other keys are searched in a table that also gives the extended flag. A symbol found
// nowhere yields 0 with the flag false.
UINT VirtualKeyFromKeysym(unsigned long ks, bool* extended) {
  *extended = false;
  // Both letter cases give the capital's code, since a virtual key names the key, not the
  // character: XK_c is 'A' + 2, that is 'C'.
  if (ks >= XK_a && ks <= XK_z)
    return UINT('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z)
    return UINT('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9)
    return UINT('0' + (ks - XK_0));
  // XK_F10 gives 0x70 + 9 = 0x79, the value the presenter's Key tests for to send a system key
  // message.
  if (ks >= XK_F1 && ks <= XK_F24)
    return UINT(0x70 + (ks - XK_F1));
  if (ks >= XK_KP_0 && ks <= XK_KP_9)
    return UINT(0x60 + (ks - XK_KP_0));
  // Home and keypad Home share 0x24 and differ only in the flag, as do Return and keypad Enter
  // with 0x0D. The two Shift keys have equal entries, so the result does not tell them apart.
  static const struct {
    unsigned long ks;
    UINT vk;
    bool ext;
  } kKeys[] = {
      {XK_BackSpace, 0x08, false},   {XK_Tab, 0x09, false},         {XK_ISO_Left_Tab, 0x09, false},
      {XK_Return, 0x0D, false},      {XK_KP_Enter, 0x0D, true},     {XK_Escape, 0x1B, false},
      {XK_space, 0x20, false},       {XK_Shift_L, 0x10, false},     {XK_Shift_R, 0x10, false},
      {XK_Control_L, 0x11, false},   {XK_Control_R, 0x11, true},    {XK_Alt_L, 0x12, false},
      {XK_Alt_R, 0x12, true},        {XK_Meta_L, 0x12, false},      {XK_Pause, 0x13, false},
      {XK_Caps_Lock, 0x14, false},   {XK_Prior, 0x21, true},        {XK_Next, 0x22, true},
      {XK_End, 0x23, true},          {XK_Home, 0x24, true},         {XK_Left, 0x25, true},
      {XK_Up, 0x26, true},           {XK_Right, 0x27, true},        {XK_Down, 0x28, true},
      {XK_Print, 0x2C, true},        {XK_Insert, 0x2D, true},       {XK_Delete, 0x2E, true},
      {XK_Super_L, 0x5B, true},      {XK_Super_R, 0x5C, true},      {XK_Menu, 0x5D, true},
      {XK_KP_Multiply, 0x6A, false}, {XK_KP_Add, 0x6B, false},      {XK_KP_Subtract, 0x6D, false},
      {XK_KP_Decimal, 0x6E, false},  {XK_KP_Divide, 0x6F, true},    {XK_KP_Home, 0x24, false},
      {XK_KP_Left, 0x25, false},     {XK_KP_Up, 0x26, false},       {XK_KP_Right, 0x27, false},
      {XK_KP_Down, 0x28, false},     {XK_KP_Prior, 0x21, false},    {XK_KP_Next, 0x22, false},
      {XK_KP_End, 0x23, false},      {XK_KP_Insert, 0x2D, false},   {XK_KP_Delete, 0x2E, false},
      {XK_Num_Lock, 0x90, true},     {XK_Scroll_Lock, 0x91, false}, {XK_semicolon, 0xBA, false},
      {XK_equal, 0xBB, false},       {XK_comma, 0xBC, false},       {XK_minus, 0xBD, false},
      {XK_period, 0xBE, false},      {XK_slash, 0xBF, false},       {XK_grave, 0xC0, false},
      {XK_bracketleft, 0xDB, false}, {XK_backslash, 0xDC, false},   {XK_bracketright, 0xDD, false},
      {XK_apostrophe, 0xDE, false},
  };
  for (const auto& k : kKeys) {
    if (k.ks == ks) {
      *extended = k.ext;
      return k.vk;
    }
  }
  // On 0 the presenter's Key posts no key message but still posts the key's text as characters.
  return 0;
}

}  // namespace win::detail
