#pragma once
// The file-system factory: hands out the file layer singleton (as melodex::CreateInstance("MemoryFS") does).
#include <CantixCommon/IAbstractFS.h>

class IFSFactory {
 public:
  virtual long Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  virtual IAbstractFS* GetMemoryFS() = 0;

 protected:
  virtual ~IFSFactory() = default;
};
