#pragma once
// The file layer singleton behind IAbstractFS (see there). Acquire() raises its reference count (making the
// layer on the first one); the Release that brings the count to zero destroys it with every memory-kept file.
#include <CantixCommon/IAbstractFS.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CMemoryFS : public IAbstractFS {
 public:
  static CMemoryFS* Acquire();

  long Release() override;
  HMODULE GetModuleInstance() override;
  char* GetFileList() override;
  void FreeBuffer(char* buffer) override;
  void* Open(const char* name, const char* mode, int type) override;
  void Close(void* file) override;
  int64_t Read(void* file, void* buffer, int64_t count) override;
  int64_t Write(void* file, const void* bytes, int64_t count) override;
  int Seek(void* file, int64_t offset, int origin) override;
  int64_t Tell(void* file) override;
  int64_t GetSize(void* file) override;
  BOOL Rename(const char* oldName, const char* newName) override;

 private:
  struct Entry {
    std::string name;
    int type = 0;
    int64_t diskLimit = -1;
    std::vector<unsigned char> memory;
    int opens = 0;  // open handles on the entry; it is dropped only when none is left
  };
  struct OpenFile {
    Entry* entry = nullptr;
    std::string name;
    std::string mode;
    FILE* stream = nullptr;
    int64_t position = 0;
  };

  CMemoryFS() = default;
  ~CMemoryFS() override;

  static int64_t DiskSize(FILE* stream);
  static int SeekExtend(FILE* stream, int64_t target);
  static void PutMemory(Entry& entry, int64_t offset, const unsigned char* bytes, int64_t count);

  std::recursive_mutex m_lock;
  std::map<std::string, Entry*> m_entries;
};
