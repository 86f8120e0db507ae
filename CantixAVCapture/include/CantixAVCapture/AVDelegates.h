#pragma once
// Call-back interfaces that the engine's users implement. The engine calls them on its own threads (streaming,
// capture, playback): an implementation marshals to its own thread where it needs to. The engine never owns or
// deletes a delegate; a caller removes its delegate before destroying it. Declaration order is slot order.
#include <win/gdi.h>
#include <win/types.h>

// Receives camera frames: InitRenderBuffer with the frames' header (bottom-up BGR24 or BGR32 DIB rows), then one
// OnVideoFrame per frame with the frame's bytes.
class IVideoRenderDelegate {
 public:
  virtual HRESULT InitRenderBuffer(const BITMAPINFOHEADER* header) = 0;
  virtual HRESULT OnVideoFrame(const BYTE* bytes, int length) = 0;

 protected:
  ~IVideoRenderDelegate() = default;
};

// Accompaniment play-back events. Only OnPlayFinished is fired (once, when the accompaniment reaches its end).
class IPlayMusicDelegate {
 public:
  virtual HRESULT OnPlayStarted() = 0;
  virtual HRESULT OnPlayFinished() = 0;
  virtual HRESULT OnPlayError(HRESULT code) = 0;

 protected:
  ~IPlayMusicDelegate() = default;
};

// Every captured block of the dry microphone signal (44100 Hz, 2 channels, signed 16-bit, 176400 bytes a
// second), on the capture graph's streaming thread: the same bytes that go into the take's voice PCM.
class IAudioDataReceiver {
 public:
  virtual HRESULT OnAudioData(const BYTE* data, int bytes) = 0;

 protected:
  ~IAudioDataReceiver() = default;
};

// Capture errors, for the capture technical report.
class IAVCaptureErrorHandleDelegate {
 public:
  virtual HRESULT OnCaptureError(int code, const wchar_t* text) = 0;

 protected:
  ~IAVCaptureErrorHandleDelegate() = default;
};
