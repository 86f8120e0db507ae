#pragma once
// Reads frames from one channel descriptor of the companion side; Release closes it. Made by IProcessCallee.
#include <win/types.h>

class IProcessReader {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  // Takes the descriptor (a handle value on the channel is the descriptor's number), closing any earlier one.
  virtual void Attach(HANDLE handle) = 0;
  // One frame into CoTaskMemAlloc memory (zero-terminated; the receiver frees it). FALSE when the peer has gone,
  // a read fails or the frame's length is 0 or above 16 MiB (ERROR_INVALID_DATA; nothing is allocated).
  virtual bool Read(char** text) = 0;

 protected:
  virtual ~IProcessReader() = default;
};
