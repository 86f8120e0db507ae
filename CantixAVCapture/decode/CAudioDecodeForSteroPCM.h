/*
 * Adapts the two-track interface to m_readAhead, which keeps both tracks in step. Length, position
 * and end come from the first track, so a second that ends earlier does not end playback.
 */
#pragma once
// IAudioDecodeForSteroPCM on the read-ahead of two tracks.
#include <CantixAVCapture/IAudioDecodeForSteroPCM.h>

#include "decode/CPcmReadAhead.h"

class CAudioDecodeForSteroPCM final : public IAudioDecodeForSteroPCM {
 public:
  int InitAndStartDecode(const wchar_t* fileA, const wchar_t* fileB, int mode) override;
  double GetLength() override { return m_readAhead.Length(); }
  double GetPosition() override { return m_readAhead.Position(); }
  HRESULT Read(BYTE* bufA, int* lenA, BYTE* bufB, int* lenB) override;
  int IsEnd() override { return m_readAhead.AtEnd() ? 1 : 0; }

 private:
  CPcmReadAhead m_readAhead;
};
