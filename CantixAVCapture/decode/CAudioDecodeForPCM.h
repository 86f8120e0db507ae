/*
 * Adapts the one-track interface by forwarding each call to m_readAhead, which holds all the
 * playback state; this class adds only the conversion of results.
 */
#pragma once
// IAudioDecodeForPCM on the read-ahead of one track.
#include <CantixAVCapture/IAudioDecodeForPCM.h>

#include "decode/CPcmReadAhead.h"

class CAudioDecodeForPCM final : public IAudioDecodeForPCM {
 public:
  int InitAndStartDecode(const wchar_t* file, int mode) override;
  double GetLength() override { return m_readAhead.Length(); }
  double GetPosition() override { return m_readAhead.Position(); }
  HRESULT Read(BYTE* buf, int* len) override;
  int IsEnd() override { return m_readAhead.AtEnd() ? 1 : 0; }

 private:
  CPcmReadAhead m_readAhead;
};
