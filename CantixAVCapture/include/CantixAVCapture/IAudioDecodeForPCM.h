#pragma once
// The one-file twin of IAudioDecodeForSteroPCM: the same sniffing, output format, read-ahead and rules.
// Made per call (CreateAudioDecodeForPCM), deleted by DestroyAudioDecodeForPCM. Declaration order is slot order.
#include <win/types.h>

class IAudioDecodeForPCM {
 public:
  // 1 when the file runs, 0 when it failed. mode as for IAudioDecodeForSteroPCM.
  virtual int InitAndStartDecode(const wchar_t* file, int mode) = 0;
  virtual double GetLength() = 0;
  virtual double GetPosition() = 0;
  virtual HRESULT Read(BYTE* buf, int* len) = 0;
  virtual int IsEnd() = 0;

 protected:
  ~IAudioDecodeForPCM() = default;
};
