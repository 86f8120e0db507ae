#pragma once
// Lists every adapter address it can find, for callers of the shared instance "MACReader"
// (melodex::CreateInstance): one reader for all its users, whose list each Read replaces.
// Sources: 1 the platform's adapter list with the four address filters, 2 NetBIOS (absent here: always 0),
// 3 the hardware addresses under /sys/class/net (where the original ran "ipconfig /all" and parsed its output);
// 0 tries 1, 2, 3 in turn.
#include <win/types.h>

#include <string>
#include <vector>

class IMACReader {
 public:
  virtual LONG Release() = 0;
  virtual HMODULE GetModuleInstance() = 0;
  virtual int Read(int source) = 0;
  virtual int Reset() = 0;
  virtual int GetNext(BYTE* address) = 0;
  virtual int GetAddressKind(const BYTE* address) = 0;
  virtual ~IMACReader() = default;
};

class CMACReader : public IMACReader {
 public:
  // Counted as one use (the module object count rises too); the last Release deletes it.
  CMACReader();
  // The shared reader, made when there is none, else one more use of it (and one more module object).
  static CMACReader* Acquire();
  LONG Release() override;
  HMODULE GetModuleInstance() override;
  int Read(int source) override;
  int Reset() override;
  int GetNext(BYTE* address) override;
  int GetAddressKind(const BYTE* address) override;
  ~CMACReader() override;

  // Source 3 with its root given (normally "/sys/class/net").
  int ReadSysfs(const std::string& sysNetRoot);

 private:
  int ReadAdaptersInfo();
  void Append(const BYTE* bytes, size_t n);

  std::vector<std::vector<BYTE>> entries_;
  size_t cursor_ = 0;
  LONG uses_ = 1;
};
