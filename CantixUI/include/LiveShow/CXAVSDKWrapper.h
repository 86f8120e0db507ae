#pragma once
// The one object through which the live windows reach the real-time audio/video SDK and the instant-messaging
// SDK, and which mixes the room song's accompaniment into what the room hears and what the anchor hears. One per
// process (GetInstance), living until the process ends.
//
// The mix: two decoders of the song's decoded files (the accompaniment and the original vocals) feed the audio
// thread's frames while m_bAccompanyPlaying is set. m_csMix guards the decoders, m_bAccompanyPlaying and the
// current file; the UI thread changes them, the SDK's audio thread reads them.
#include <CantixAVCapture/IAudioDecodeForSteroPCM.h>

#include <CantixCommon/CZLPCritSec.h>
#include <win/cstring.h>
#include <win/types.h>

class CXAVSDKWrapper {
 public:
  static CXAVSDKWrapper* GetInstance();
  CXAVSDKWrapper();
  ~CXAVSDKWrapper();
  CXAVSDKWrapper(const CXAVSDKWrapper&) = delete;
  CXAVSDKWrapper& operator=(const CXAVSDKWrapper&) = delete;

  // The accompaniment feeds the room again (from where it stopped).
  void StartPlayAccompany();
  // Pauses it: the decoders and their position stay.
  void PausePlayAccompany();
  // Ends the mix: both decoders go, the current file becomes the previous one.
  void StopMixAccompany();
  BOOL IsAccompanyPlaying();
  // Seconds of the current accompaniment and how far it was played; 0 without a mix.
  double GetAccompanyDuration();
  double GetAccompanyPosition();
  CStringW GetCurAccompany();
  CStringW GetPrevAccompany();

  BOOL m_bPlayOriginal = FALSE;  // the original vocals fill the frames instead of the accompaniment

 private:
  void DestroyDecoders();

  IAudioDecodeForSteroPCM* m_pMixToPlayAudioDecode = nullptr;
  IAudioDecodeForSteroPCM* m_pMixToSendAudioDecode = nullptr;
  BOOL m_bAccompanyPlaying = FALSE;
  CZLPCritSec m_csMix;
  CStringW m_strCurAccompany;
  CStringW m_strPrevAccompany;
};
