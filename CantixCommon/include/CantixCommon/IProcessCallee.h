#pragma once
// The companion's end of the call channel, made by melodex::CreateInstance("ProcessCallee"). The companion's
// main thread loops on WaitForCall, reads the header frame (and the data frame unless the header says "quit")
// from the reader and answers on the writer; OpenChannel makes the callback pair from the header's
// "callback_reader" / "callback_writer" values.
//
// The channel comes from the process that started us: a Unix socket at descriptor 3 whose peer (SO_PEERCRED)
// is our parent process and our user. Without it WaitForCall only waits for WM_QUIT. Descriptors a call brought
// that the companion has not opened by its next WaitForCall are closed then.
#include <win/types.h>

class IProcessReader;
class IProcessWriter;

class IProcessCallee {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  // Waits for the next call and returns its request reader and response writer (released by the receiver).
  // FALSE on WM_QUIT in this thread's queue (StopWaiting) or when the caller has gone. Other thread messages are
  // not calls here: window messages are dispatched, the rest dropped.
  virtual bool WaitForCall(IProcessReader** reader, IProcessWriter** writer) = 0;
  // A reader on `read` and a writer on `write`, each a new module object. FALSE on a null out pointer.
  virtual bool OpenChannel(IProcessReader** reader, IProcessWriter** writer, HANDLE read, HANDLE write) = 0;
  // Posts WM_QUIT to the thread that waits (or last waited) for calls; TRUE when the post succeeded.
  virtual bool StopWaiting() = 0;

 protected:
  virtual ~IProcessCallee() = default;
};
