#pragma once
// Decodes two files in step for a real-time audio thread: A (the accompaniment, or a live work) and B (the guide
// vocal, or nothing). A decoder thread of the object's own keeps 500 ms of each ahead, so Read only copies and
// never allocates or waits. Each file is sniffed by its first bytes: an MP4 ("ftyp"), ADTS or ID3 file goes
// through the media decoder, anything else is taken as scrambled raw PCM. Output is always 44100 Hz, 2 channels,
// signed 16-bit (176400 bytes a second). A decoder error ends that file (logged), as its end would.
// Made per call (CreateAudioDecodeForSteroPCM), deleted by DestroyAudioDecodeForSteroPCM. InitAndStartDecode
// and the readers are meant for one caller at a time (the caller's lock). Declaration order is slot order.
#include <win/types.h>

class IAudioDecodeForSteroPCM {
 public:
  // mode 1: each left sample is copied into the right channel; 2: right into left; else both kept.
  // 0: A failed (nothing runs); 1: B failed or is empty (A runs); 2: both run. A second call starts afresh.
  virtual int InitAndStartDecode(const wchar_t* fileA, const wchar_t* fileB, int mode) = 0;
  virtual double GetLength() = 0;    // seconds of A
  virtual double GetPosition() = 0;  // seconds of A read so far
  // Both files advance together by the bytes asked (*lenA, or *lenB when lenA is null; rounded down to whole
  // sample frames). A non-null buffer gets its own file's bytes, a null buffer's file is skipped over. When the
  // decoder has fallen behind, the missing part is silence and is skipped later, so both files stay on time.
  // Out: each length is the bytes of the file covered (less than asked only at the file's end; 0 for a file that
  // is not open, whose buffer gets silence).
  virtual HRESULT Read(BYTE* bufA, int* lenA, BYTE* bufB, int* lenB) = 0;
  // Non-zero once A has been read to its end.
  virtual int IsEnd() = 0;

 protected:
  ~IAudioDecodeForSteroPCM() = default;
};
