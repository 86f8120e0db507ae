#pragma once
// The process-wide player of works and songs (CreateCantixPlayer; GlobalCommonClass::GetGlobalPlayer in the
// client): a work's ".m4a" or ".mp4" (its sound), any audio file the media decoder reads, or a song's decoded
// accompaniment (scrambled PCM), from a file or an "http" URL, played on the system's loudspeaker. Calls come from any thread, one at a time;
// the delegate is called on the player's own thread, in the order the changes happened. Declaration order is
// slot order.
#include <win/types.h>

class ICantixPlayerDelegate {
 public:
  // 2 playing, 3 paused, 4 stopped, 5 closed.
  virtual HRESULT OnPlayStateChanged(int state) = 0;
  // The end has been heard (once per Play or Seek that reaches it).
  virtual HRESULT OnPlayFinished() = 0;
  // Open failed (its HRESULT), a URL's download failed (E_FAIL), or the loudspeaker went away while playing.
  virtual HRESULT OnPlayError(int code) = 0;

 protected:
  ~ICantixPlayerDelegate() = default;
};

class ICantixPlayer {
 public:
  enum State { kPlaying = 2, kPaused = 3, kStopped = 4, kClosed = 5 };

  // From the position where it stands (the start after Open or Stop). E_FAIL when nothing is open.
  virtual HRESULT Play() = 0;
  virtual HRESULT Pause() = 0;
  // Back to the start.
  virtual HRESULT Stop() = 0;
  // Closes whatever it plays.
  virtual HRESULT Close() = 0;
  // A local file, or an "http" URL played while it downloads (through NetStreamSource.so in the program folder);
  // what played before is closed. A URL is S_OK once its download runs (E_FAIL when it cannot start, "https"
  // among them): it can be played once enough has arrived, a Play before that starts it then, and a failed
  // download is OnPlayError(E_FAIL) and the player closed. Stopped at the start afterwards. While a URL is open,
  // Open and Close come from the thread that runs the download engine's notifications (the client's UI thread).
  virtual HRESULT Open(const wchar_t* pathOrUrl) = 0;
  // One delegate; Set replaces it. After RemoveDelegate returns it is not called again.
  virtual HRESULT SetDelegate(ICantixPlayerDelegate* delegate) = 0;
  virtual HRESULT RemoveDelegate(ICantixPlayerDelegate* delegate) = 0;
  // Seconds: where the player stands, and the length of what is open (0 when nothing is).
  virtual double GetPosition() = 0;
  virtual double GetDuration() = 0;
  // Playing goes on from there; otherwise a later Play starts there. Clamped to the length.
  virtual HRESULT Seek(double seconds) = 0;

 protected:
  ~ICantixPlayer() = default;
};
