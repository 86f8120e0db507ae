#pragma once
// The preview graph of a finished take: plays the take's camera MP4, accompaniment WAV and voice PCM with the
// current effects. One per process (CreateCantixPreview). Duration is the length of the voice PCM. Calls come
// from the UI thread and the preview's prepare thread; delegates are called on engine threads. Declaration order
// is slot order. Setters store their value and return 0.
#include <win/types.h>

#include <CantixAVCapture/AVDelegates.h>

class ICantixPreview {
 public:
  virtual HRESULT Open(const wchar_t* cameraMp4, const wchar_t* accompanyWav, const wchar_t* voicePcm,
                       const wchar_t* speakerId) = 0;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual double GetPosition() = 0;  // seconds
  virtual HRESULT Seek(float seconds) = 0;
  virtual double GetDuration() = 0;  // seconds
  virtual HRESULT SetPlayMusicDelegate(IPlayMusicDelegate* delegate) = 0;
  virtual HRESULT RemovePlayMusicDelegate(IPlayMusicDelegate* delegate) = 0;
  virtual HRESULT SetNotePath(const wchar_t* notePath) = 0;
  virtual HRESULT SetReverbType(int type) = 0;
  virtual HRESULT SetVoiceVolume(float volume) = 0;
  virtual HRESULT SetMusicVolume(float volume) = 0;
  virtual HRESULT SetKeyShift(int semitones) = 0;
  virtual HRESULT SetVoiceChangeType(int type) = 0;  // 0 none, 4 woman, 5 man, 6 baby
  virtual HRESULT SetVoiceOffset(int ms) = 0;        // -1000..1000; positive delays the voice
  virtual HRESULT SetVideoRenderDelegate(IVideoRenderDelegate* delegate) = 0;
  virtual HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) = 0;

 protected:
  ~ICantixPreview() = default;
};
