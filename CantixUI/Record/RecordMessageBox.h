#pragma once
// The message box of the record-song and device test dialogs: the client's HBMessageBox unless a test put
// another in its place. Answers 1 (OK) or 2 (cancel or close).
#include <win/window.h>

#include <functional>

typedef std::function<unsigned(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                               const wchar_t* okText)>
    RecordMessageBoxFn;

unsigned RecordMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type,
                          const wchar_t* okText = L"");
// An empty function puts the client's box back.
void SetRecordMessageBox(RecordMessageBoxFn box);
