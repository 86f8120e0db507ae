#pragma once
// The caller's end of the call channel to the companion program "MelodexExternal.exe" in our own folder, made
// by melodex::CreateInstance("ProcessCaller"). Callers registered under one channel id share one companion,
// started by the first call and given the channel as a Unix socket at its descriptor 3; every frame the caller
// reads must come from that very process (its pid from the spawn, our user: SCM_CREDENTIALS on every read).
// Each call brings its own request and response sockets (one socketpair per direction); the callback channel
// of a caller with a sink opens with its first call that has data and has one socketpair per direction too.
//
// Threads: a monitor thread (per caller that started a companion) and a callback thread (per caller with a
// sink) run the sink's OnCall. Close stops both (2000 ms each). Call and Close of one caller belong to one
// thread at a time; different callers may call from different threads.
#include <win/types.h>

class IProcessCallback;

class IProcessCaller {
 public:
  // Runs Close, deletes the caller and returns the module's remaining object count.
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  // Registers under `*id` when that is non-zero, else under (number of registered ids + 1), written back.
  virtual void Init(const wchar_t* file, IProcessCallback* sink, int* id) = 0;
  virtual void Close() = 0;
  // One call. With `result`, TRUE only when the companion answered {"result": true}; the result text is then in
  // CoTaskMemAlloc memory that the caller frees. Null `data` tells the companion to stop serving our file and
  // gives FALSE. A failed call with data closes the caller's threads and callback channel; the caller stays
  // registered, so a later call starts over (a new companion when none runs).
  virtual bool Call(const char* data, char** result) = 0;

 protected:
  virtual ~IProcessCaller() = default;
};
