/*
 * Passes a short list of strings and null entries between processes through a named block of
 * shared memory. Attach creates the block and writes its header, or maps an existing one at the
 * size stored there. A push copies bytes to the write position and records their start in the next
 * slot; a read has ReadBlock check the header and the used slots before it hands out a view. Views
 * point into the mapping, so they end with Detach. Nothing here locks the block, so its users have
 * to keep pushes and reads in order.
 */
#include <CantixCommon/ParamOnShareMemory.h>

#include <string.h>

#include <CantixCommon/Log.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/text.h>

#include "util/GuardLog.h"

namespace {

// Three 4-byte fields (total size, write position, count) come before the slots: 12 + 4 * 15 = 72.
constexpr DWORD kHeaderSize = 12 + 4 * MAX_PARAM_NUM;  // 72: where the parameters' bytes begin

DWORD LoadField(const BYTE* block, DWORD offset) {
  // The block is shared with other processes: read each field once, byte-exact, little-endian.
  DWORD v;
  memcpy(&v, block + offset, sizeof v);
  return v;
}

}  // namespace

CParamOnShareMemory::CParamOnShareMemory() {
  for (DWORD i = 0; i < MAX_PARAM_NUM; ++i)
    m_OffsetOfParams[i] = 12 + 4 * i;
}

CParamOnShareMemory::~CParamOnShareMemory() {
  Detach();
}

// A failed call can leave the mapping handle open; the next Attach or the destructor closes it
// through Detach.
BOOL CParamOnShareMemory::Attach(const wchar_t* name, DWORD size) {
  Detach();
  m_hFileMapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  if (m_hFileMapping == nullptr) {
    VOCORA_GUARD_FAILED(L"m_hFileMapping");
    return FALSE;
  }
  // Creation also succeeds for a name that exists, so only the last error tells the two cases
  // apart, and it has to be read before another call changes it.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    if (size < kHeaderSize) {  // too small to hold even the header
      SetLastError(ERROR_INVALID_PARAMETER);
      VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
      return FALSE;
    }
    m_lpMapViewPtr = static_cast<BYTE*>(MapViewOfFile(m_hFileMapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (m_lpMapViewPtr == nullptr) {
      VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
      return FALSE;
    }
    // Has to be set before the header writes: GetMemoryPtr checks against this size and returns
    // null while it is 0.
    m_dwViewSize = size;
    *GetMemoryPtr(m_OffsetOfTotalSize) = size;
    *GetMemoryPtr(m_OffsetOfParamNums) = 0;
    *GetMemoryPtr(m_OffsetOfWritePos) = kHeaderSize;
    return TRUE;
  }
  // An existing block: its creator's size decides how much is mapped.
  void* head = MapViewOfFile(m_hFileMapping, FILE_MAP_ALL_ACCESS, 0, 0, 4);
  if (head == nullptr) {
    VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
    return FALSE;
  }
  DWORD stored = LoadField(static_cast<const BYTE*>(head), 0);
  UnmapViewOfFile(head);
  if (stored < kHeaderSize) {  // the platform refuses a view larger than the section
    SetLastError(ERROR_INVALID_DATA);
    VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
    return FALSE;
  }
  m_lpMapViewPtr = static_cast<BYTE*>(MapViewOfFile(m_hFileMapping, FILE_MAP_ALL_ACCESS, 0, 0, stored));
  if (m_lpMapViewPtr == nullptr) {
    VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
    return FALSE;
  }
  m_dwViewSize = stored;
  return TRUE;
}

void CParamOnShareMemory::Detach() {
  if (m_lpMapViewPtr != nullptr) {
    UnmapViewOfFile(m_lpMapViewPtr);
    m_lpMapViewPtr = nullptr;
  }
  m_dwViewSize = 0;
  if (m_hFileMapping != nullptr) {
    CloseHandle(m_hFileMapping);
    m_hFileMapping = nullptr;
  }
}

DWORD* CParamOnShareMemory::GetMemoryPtr(DWORD offset) const {
  // Subtracting, rather than adding to offset, avoids wrap-around: in a 72-byte view offset 68
  // passes, while 69 leaves 3 bytes and gives null.
  if (m_lpMapViewPtr == nullptr || offset > m_dwViewSize || m_dwViewSize - offset < sizeof(DWORD))
    return nullptr;
  return reinterpret_cast<DWORD*>(m_lpMapViewPtr + offset);
}

// Old offsets and bytes stay in the block; a count of 0 puts them out of reach.
BOOL CParamOnShareMemory::ClearParams() {
  if (m_lpMapViewPtr == nullptr) {
    VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
    return FALSE;
  }
  *GetMemoryPtr(m_OffsetOfParamNums) = 0;
  *GetMemoryPtr(m_OffsetOfWritePos) = kHeaderSize;
  return TRUE;
}

DWORD CParamOnShareMemory::GetParamNum() {
  if (m_lpMapViewPtr == nullptr)
    return 0;
  DWORD count = LoadField(m_lpMapViewPtr, m_OffsetOfParamNums);
  // A count above the limit marks a damaged header and is reported as no parameters.
  return count <= MAX_PARAM_NUM ? count : 0;
}

BOOL CParamOnShareMemory::PushParam(const char* param) {
  if (param == nullptr)
    return PushNullParam();
  return PushBytes(param, static_cast<DWORD>(strlen(param) + 1));
}

BOOL CParamOnShareMemory::PushParam(const wchar_t* param) {
  if (param == nullptr)
    return PushNullParam();
  // Stored as two bytes per unit whatever the width of wchar_t here, with a two-byte terminator.
  std::string bytes = win::ToUtf16LE(param);
  bytes.append(2, '\0');
  return PushBytes(bytes.data(), static_cast<DWORD>(bytes.size()));
}

BOOL CParamOnShareMemory::PushParam(const CStringW& param) {
  return PushParam(param.GetString());
}

// Offset 0 marks a null entry, which no real parameter can have since their bytes start at 72. The
// write position stays put.
BOOL CParamOnShareMemory::PushNullParam() {
  if (m_lpMapViewPtr == nullptr) {
    VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
    return FALSE;
  }
  DWORD count = LoadField(m_lpMapViewPtr, m_OffsetOfParamNums);
  if (count >= MAX_PARAM_NUM) {
    VOCORA_GUARD_FAILED(L"*GetMemoryPtr(m_OffsetOfParamNums) < MAX_PARAM_NUM");
    return FALSE;
  }
  *GetMemoryPtr(m_OffsetOfParams[count]) = 0;
  *GetMemoryPtr(m_OffsetOfParamNums) = count + 1;
  return TRUE;
}

BOOL CParamOnShareMemory::PushBytes(const void* bytes, DWORD count) {
  if (m_lpMapViewPtr == nullptr) {
    VOCORA_GUARD_FAILED(L"m_lpMapViewPtr");
    return FALSE;
  }
  DWORD num = LoadField(m_lpMapViewPtr, m_OffsetOfParamNums);
  if (num >= MAX_PARAM_NUM) {
    VOCORA_GUARD_FAILED(L"*GetMemoryPtr(m_OffsetOfParamNums) < MAX_PARAM_NUM");
    return FALSE;
  }
  if (bytes == nullptr || count == 0) {
    VOCORA_GUARD_FAILED(L"pParam && dwBytes > 0");
    return FALSE;
  }
  // The bound is what is mapped here, whatever the block claims; a write position outside it counts as full.
  DWORD total = LoadField(m_lpMapViewPtr, m_OffsetOfTotalSize);
  if (total > m_dwViewSize)
    total = m_dwViewSize;
  DWORD pos = LoadField(m_lpMapViewPtr, m_OffsetOfWritePos);
  // The first two tests keep total - pos from wrapping. With total 100 and pos 96, 4 bytes fit and
  // 5 do not.
  if (pos < kHeaderSize || pos > total || total - pos < count) {
    melodex::WriteLog(melodex::kLogCritical, L"Not Enough memory for pushparam.");
    VOCORA_GUARD_FAILED(L"0");
    return FALSE;
  }
  *GetMemoryPtr(m_OffsetOfParams[num]) = pos;
  *GetMemoryPtr(m_OffsetOfWritePos) = pos + count;
  // The count is raised after this copy, so a slot is not counted before its offset and bytes are
  // written.
  memcpy(m_lpMapViewPtr + pos, bytes, count);
  *GetMemoryPtr(m_OffsetOfParamNums) = num + 1;
  return TRUE;
}

// Works on any raw block and fails as a whole: one bad slot empties out. Slots are copied first,
// so the checks and the views use the same values.
BOOL CParamOnShareMemory::ReadBlock(const BYTE* block, size_t blockSize, std::vector<ParamView>& out) {
  out.clear();
  if (block == nullptr || blockSize < kHeaderSize)
    return FALSE;
  DWORD total = LoadField(block, 0);
  DWORD pos = LoadField(block, 4);
  DWORD count = LoadField(block, 8);
  if (total < kHeaderSize || total > blockSize || pos < kHeaderSize || pos > total || count > MAX_PARAM_NUM)
    return FALSE;
  DWORD slots[MAX_PARAM_NUM];
  for (DWORD i = 0; i < count; ++i)
    slots[i] = LoadField(block, 12 + 4 * i);
  // Parameters lie one after another in push order: each runs to the next stored one, the last to the write
  // position.
  DWORD prevEnd = kHeaderSize;
  for (DWORD i = 0; i < count; ++i) {
    if (slots[i] == 0) {
      out.push_back(ParamView{});
      continue;
    }
    if (slots[i] < prevEnd || slots[i] >= pos) {
      out.clear();
      return FALSE;
    }
    DWORD end = pos;
    // Null slots are skipped in the search for the end. Slots 72, 0, 75 with write position 79
    // give 3 bytes, a null view and 4 bytes.
    for (DWORD j = i + 1; j < count; ++j) {
      if (slots[j] != 0) {
        end = slots[j];
        break;
      }
    }
    if (end <= slots[i] || end > pos) {
      out.clear();
      return FALSE;
    }
    out.push_back(ParamView{block + slots[i], end - slots[i]});
    prevEnd = end;
  }
  return TRUE;
}

// A null parameter gives TRUE with null data; a missing index or a damaged block gives FALSE.
BOOL CParamOnShareMemory::GetParam(DWORD index, ParamView& out) const {
  out = ParamView{};
  if (m_lpMapViewPtr == nullptr)
    return FALSE;
  std::vector<ParamView> params;
  if (!ReadBlock(m_lpMapViewPtr, m_dwViewSize, params) || index >= params.size())
    return FALSE;
  out = params[index];
  return TRUE;
}

BOOL CParamOnShareMemory::GetParamA(DWORD index, CStringA& value) const {
  ParamView view;
  if (!GetParam(index, view) || view.data == nullptr)
    return FALSE;
  const char* text = reinterpret_cast<const char*>(view.data);
  // The length is capped by the view, since the block may hold no terminator.
  value = CStringA(text, static_cast<int>(strnlen(text, view.bytes)));
  return TRUE;
}

BOOL CParamOnShareMemory::GetParamW(DWORD index, CStringW& value) const {
  ParamView view;
  if (!GetParam(index, view) || view.data == nullptr)
    return FALSE;
  size_t units = 0;
  // Compared byte by byte because a parameter may start at an odd offset, as after a 3-byte narrow
  // string. An odd last byte is ignored.
  while (units * 2 + 1 < view.bytes && (view.data[units * 2] != 0 || view.data[units * 2 + 1] != 0))
    ++units;
  value = CStringW(win::FromUtf16LE(view.data, units * 2));
  return TRUE;
}
