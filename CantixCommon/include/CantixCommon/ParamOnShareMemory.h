#pragma once
// Passes up to 15 string parameters from one process to another through a named shared-memory block of this
// user (the platform makes it 0600). Layout, all 32-bit little-endian fields from the start of the block:
//   0 total size, 4 write position (72 when empty), 8 count (0..15), 12 + 4i offset of parameter i (0 = null),
//   72.. the parameters' bytes in push order (narrow: bytes + one zero; wide: UTF-16 units + one zero unit).
// The object keeps only its handles; several processes may attach to one block. Nothing is locked: only one
// process may push at a time. Every size and offset read from the block is checked against the mapped view
// before it is used, since another process may have written anything there.
#include <CantixCommon/CObserveTime.h>
#include <win/cstring.h>
#include <win/types.h>

#include <vector>

#define MAX_PARAM_NUM 15

class CParamOnShareMemory {
 public:
  // One parameter as the block holds it: data null for a null parameter.
  struct ParamView {
    const BYTE* data = nullptr;
    DWORD bytes = 0;
  };

  CParamOnShareMemory();
  CParamOnShareMemory(const CParamOnShareMemory&) = default;
  CParamOnShareMemory& operator=(const CParamOnShareMemory&) = default;
  ~CParamOnShareMemory();

  // Creates or opens the block `name`. A new block gets `size` bytes (at least 72) and is initialised; an
  // existing one keeps its creator's size and contents.
  BOOL Attach(const wchar_t* name, DWORD size);
  void Detach();
  BOOL ClearParams();
  // 0 when detached or when the stored count is out of range.
  DWORD GetParamNum();
  BOOL PushParam(const char* param);
  BOOL PushParam(const wchar_t* param);
  BOOL PushParam(const CStringW& param);
  BOOL PushNullParam();

  // Reading side. FALSE when detached, when the index is not below the count or when the block is inconsistent.
  BOOL GetParam(DWORD index, ParamView& out) const;
  // The text up to its terminator; FALSE for a null parameter.
  BOOL GetParamA(DWORD index, CStringA& value) const;
  BOOL GetParamW(DWORD index, CStringW& value) const;
  // Checks a whole block image of `blockSize` bytes and lists its parameters; FALSE when any stored size or
  // offset does not fit.
  static BOOL ReadBlock(const BYTE* block, size_t blockSize, std::vector<ParamView>& out);

 protected:
  // Address of the 32-bit field at `offset`; null when detached or past the view.
  DWORD* GetMemoryPtr(DWORD offset) const;

 private:
  BOOL PushBytes(const void* bytes, DWORD count);

  HANDLE m_hFileMapping = nullptr;
  BYTE* m_lpMapViewPtr = nullptr;
  DWORD m_OffsetOfTotalSize = 0;
  DWORD m_OffsetOfParamNums = 8;
  DWORD m_OffsetOfWritePos = 4;
  DWORD m_OffsetOfParams[MAX_PARAM_NUM];
  // Bytes actually mapped; the bound for every offset read from the block.
  DWORD m_dwViewSize = 0;
};
