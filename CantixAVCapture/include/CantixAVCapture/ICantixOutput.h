#pragma once
// Makes the work: mixes the take's voice and accompaniment (with the effects) and its camera video into an MP4
// (".m4a" in sound mode) with its index in front. One per process, living until the process ends
// (CreateCantixOutput; DestroyCantixOutput does nothing). The work is encoded into target + ".tmp", rewritten
// for fast start ("Make FastMP4 Suc!" / "Make FastMP4 Fail!") and moved to the target; a user stop logs
// "Output Abort By User" and deletes the temporary file. Calls come from the UI thread; the delegates are called
// on the output thread. Declaration order is slot order. All return 0 unless said.
#include <win/types.h>

// Progress of one output run, on the output thread. Stop returns only after OnOutputComplete has returned.
class ICantixOutputDelegate {
 public:
  virtual HRESULT OnOutputStart() = 0;
  virtual HRESULT OnOutputProgress(float fraction) = 0;  // 0..1
  virtual HRESULT OnOutputComplete(BOOL success) = 0;

 protected:
  ~ICantixOutputDelegate() = default;
};

class ICantixOutput {
 public:
  // E_FAIL with "COutputGraph::SetOutputFilePath File Not Exist [%s], [%s]" when the accompaniment or the voice
  // file is missing, or "COutputGraph::SetOutputFilePath File Not Exist [%s]" when hasVideo is set and the video
  // file is missing.
  virtual HRESULT SetOutputFilePath(const wchar_t* target, const wchar_t* video, const wchar_t* music,
                                    const wchar_t* voice, BOOL hasVideo) = 0;
  virtual HRESULT SetVoiceVolume(float volume) = 0;
  virtual HRESULT SetMusicVolume(float volume) = 0;
  virtual HRESULT SetNotePath(const wchar_t* notePath) = 0;
  virtual HRESULT SetReverbType(int type) = 0;
  virtual HRESULT SetVoiceChangeType(int type) = 0;
  virtual HRESULT SetKeyShift(int semitones) = 0;
  // E_FAIL when the PNG cannot be loaded.
  virtual HRESULT SetWaterMark(const wchar_t* pngPath, int x, int y) = 0;
  // Stored, not read by the output loop.
  virtual HRESULT SetVoiceDelay(int ms) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
  // Signals stop and waits for the output thread; 0 when it was not running.
  virtual HRESULT Stop() = 0;
  virtual HRESULT AddDelegate(ICantixOutputDelegate* delegate) = 0;  // no duplicates
  virtual HRESULT RemoveDelegate(ICantixOutputDelegate* delegate) = 0;

 protected:
  ~ICantixOutput() = default;
};
