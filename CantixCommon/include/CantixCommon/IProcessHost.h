#pragma once
// Starts and stops the outside client component inside the companion through a process caller on channel 1.
// Made by melodex::CreateInstance("ProcessHost"). The start and stop jobs run on the common asynchronous
// worker (BoostAsyncThread); a job posted before Release still runs, with its own hold on the caller.
#include <win/types.h>

class IProcessHost {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  virtual bool Init(const wchar_t* file) = 0;
  virtual bool StartClient() = 0;
  virtual bool StopClient() = 0;
  // 1 or 0 for the last job that ran, (unsigned)-1 before any.
  virtual unsigned GetLastResult() = 0;

 protected:
  virtual ~IProcessHost() = default;
};
