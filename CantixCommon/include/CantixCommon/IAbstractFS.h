#pragma once
// A small file layer with stdio-like operations over named files kept on disk (type 1), in memory (type 2), or
// on disk with an overflow in memory (type 0, hybrid: a writer finishes its file even when the disk refuses part
// of it). One process singleton from melodex::CreateInstance("MemoryFS"); memory-kept files last while somebody
// holds it. The entry table is locked; one open file is not for two threads at once.
#include <win/types.h>

#include <cstdint>

class IAbstractFS {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  // A JSON array (jsoncpp's styled form) of all entry names; freed with FreeBuffer.
  virtual char* GetFileList() = 0;
  virtual void FreeBuffer(char* buffer) = 0;
  // Names are narrow (code page 936); "\" and "/" are the same. Modes with "a" are refused. Null on failure.
  virtual void* Open(const char* name, const char* mode, int type) = 0;
  virtual void Close(void* file) = 0;
  // Counts; 0 at the end, -1 on a stream error.
  virtual int64_t Read(void* file, void* buffer, int64_t count) = 0;
  virtual int64_t Write(void* file, const void* bytes, int64_t count) = 0;
  // Origin 0 start, 1 current, 2 end; 0 or -1.
  virtual int Seek(void* file, int64_t offset, int origin) = 0;
  virtual int64_t Tell(void* file) = 0;
  virtual int64_t GetSize(void* file) = 0;
  virtual BOOL Rename(const char* oldName, const char* newName) = 0;

 protected:
  virtual ~IAbstractFS() = default;
};
