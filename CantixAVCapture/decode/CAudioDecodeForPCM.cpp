/*
 * Opens a single track and returns 1 or 0 for it; Read passes the length pointer on, so the byte
 * count comes back through len.
 */
#include "decode/CAudioDecodeForPCM.h"

#include <CantixCommon/Log.h>

int CAudioDecodeForPCM::InitAndStartDecode(const wchar_t* file, int mode) {
  const wchar_t* paths[1] = {file};
  if (!(m_readAhead.Open(paths, 1, mode) & 1u)) {
    melodex::WriteLog(melodex::kLogError, L"CAudioDecodeForPCM::InitAndStartDecode(), [%s] failed",
                      file ? file : L"");
    return 0;
  }
  return 1;
}

HRESULT CAudioDecodeForPCM::Read(BYTE* buf, int* len) {
  BYTE* bufs[1] = {buf};
  int* lens[1] = {len};
  m_readAhead.Read(bufs, lens, 1);
  return S_OK;
}
