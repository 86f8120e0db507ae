#pragma once
// The capture graph of the record dialog: camera preview and ear-back, the accompaniment played from its decoded
// (scrambled) PCM files, and the take's three files: camera MP4, accompaniment WAV as heard, and the dry voice
// PCM, kept sample-aligned to accompaniment time 0 through pauses and seeks. One per process (CreateCantixAVCapture).
// Calls come from the UI thread and the dialog's build thread; delegates are called on engine threads.
// Declaration order is slot order. Setters store their value and return 0.
#include <win/types.h>

#include <CantixAVCapture/AVDelegates.h>

class ICantixAVCapture {
 public:
  // Builds the graph for the devices; bufferMs is raised to at least 10. An empty camera id gives a sound-only
  // graph. 0x800705AA when the camera is held by another program.
  virtual HRESULT BuildCantixGraph(const wchar_t* cameraId, const wchar_t* micId, const wchar_t* speakerId,
                                   int bufferMs) = 0;
  // Camera preview and ear-back go live; nothing is recorded yet.
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Reset() = 0;
  // The accompaniment and the guide vocal (may be empty), both scrambled PCM: the number of tracks opened,
  // 0 on failure (1: no guide vocal).
  virtual int InitBkgMusicDecoder(const wchar_t* accompany, const wchar_t* secondTrack) = 0;
  virtual HRESULT StopBkgMusic() = 0;
  virtual double GetBkgMusicPosition() = 0;  // seconds
  virtual double GetBkgMusicDuration() = 0;  // seconds
  virtual HRESULT SeekBkgMusic(double seconds) = 0;
  virtual HRESULT SetPlayMusicDelegate(IPlayMusicDelegate* delegate) = 0;
  virtual HRESULT RemovePlayMusicDelegate(IPlayMusicDelegate* delegate) = 0;
  virtual HRESULT SetAudioDataReceiver(IAudioDataReceiver* receiver) = 0;
  virtual HRESULT RemoveAudioDataReceiver(IAudioDataReceiver* receiver) = 0;
  // Starts the take: camera MP4 (empty in sound mode), accompaniment WAV, voice PCM.
  virtual HRESULT StartEncoders(const wchar_t* cameraMp4, const wchar_t* accompanyWav, const wchar_t* voicePcm) = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT StopEncoders() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT SetNotePath(const wchar_t* notePath) = 0;
  virtual HRESULT SetReverbType(int type) = 0;         // 10..17, 10 = none
  virtual HRESULT SetVoiceVolume(float volume) = 0;    // 0.0..2.0
  virtual HRESULT SetMusicVolume(float volume) = 0;    // 0.0..2.0
  virtual HRESULT SetKeyShift(int semitones) = 0;      // -12..12, applied under the graph's lock
  virtual HRESULT SetGuideVocal(BOOL on) = 0;          // play the second track in place of the first
  virtual HRESULT SetEarBack(int on) = 0;              // 0 or 1
  virtual HRESULT SetVideoRenderDelegate(IVideoRenderDelegate* delegate) = 0;
  virtual HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate* delegate) = 0;

 protected:
  ~ICantixAVCapture() = default;
};
