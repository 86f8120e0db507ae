#pragma once
// Writes frames on one channel descriptor of the companion side; Release closes it. Made by IProcessCallee.
#include <win/types.h>

class IProcessWriter {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  // Takes the descriptor (a handle value on the channel is the descriptor's number), closing any earlier one.
  virtual void Attach(HANDLE handle) = 0;
  // One frame: FALSE when the peer has gone or the text's frame would exceed 16 MiB (ERROR_INVALID_PARAMETER).
  virtual bool Write(const char* text) = 0;

 protected:
  virtual ~IProcessWriter() = default;
};
