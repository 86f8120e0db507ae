/*
 * Turns the read-ahead's bit mask into a count: 2 for both tracks, 1 for the first alone, 0
 * without the first.
 */
#include "decode/CAudioDecodeForSteroPCM.h"

#include <CantixCommon/Log.h>

int CAudioDecodeForSteroPCM::InitAndStartDecode(const wchar_t* fileA, const wchar_t* fileB, int mode) {
  const wchar_t* paths[2] = {fileA, fileB};
  const unsigned opened = m_readAhead.Open(paths, 2, mode);
  if (!(opened & 1u)) {
    melodex::WriteLog(melodex::kLogError, L"CAudioDecodeForSteroPCM::InitAndStartDecode(), [%s] failed",
                      fileA ? fileA : L"");
    return 0;
  }
  if (!(opened & 2u)) {
    if (fileB && *fileB)
      melodex::WriteLog(melodex::kLogError, L"CAudioDecodeForSteroPCM::InitAndStartDecode(), [%s] failed", fileB);
    // An empty second path is a normal one-track start, so only a given path is logged.
    return 1;
  }
  return 2;
}

HRESULT CAudioDecodeForSteroPCM::Read(BYTE* bufA, int* lenA, BYTE* bufB, int* lenB) {
  BYTE* bufs[2] = {bufA, bufB};
  int* lens[2] = {lenA, lenB};
  m_readAhead.Read(bufs, lens, 2);
  return S_OK;
}
