/*
 * Routes the dialogs' message boxes through one replaceable function, falling back to HBMessageBox
 * while none is set.
 */
#include "RecordMessageBox.h"

#include <CantixHBWrapper/PWHBMessageBox.h>

namespace {
RecordMessageBoxFn& Box() {
  // A function-local static is built on first use, whatever the order of static initialisation.
  static RecordMessageBoxFn box;
  return box;
}
}  // namespace

unsigned RecordMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                          const wchar_t* okText) {
  if (Box())
    return Box()(owner, text, caption, type, okText ? okText : L"");
  return HBMessageBox(owner, text, caption, type, L"", L"", okText ? okText : L"", -1);
}

void SetRecordMessageBox(RecordMessageBoxFn box) {
  Box() = std::move(box);
}
