#pragma once
// The process-wide player of works and songs (a file, or an http URL read through the network stream source).
// Calls come from the UI thread; the delegate is called on engine threads. Declaration order is slot order.
#include <win/types.h>

class ICantixPlayerDelegate {
 public:
  virtual HRESULT OnPlayStateChanged(int state) = 0;  // 2 playing, 3 paused, 4 stopped, 5 closed
  virtual HRESULT OnPlayFinished() = 0;
  virtual HRESULT OnPlayError(int code) = 0;

 protected:
  ~ICantixPlayerDelegate() = default;
};

class ICantixPlayer {
 public:
  virtual HRESULT Play() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // Closes whatever it plays.
  virtual HRESULT Close() = 0;
  virtual HRESULT Open(const wchar_t* pathOrUrl) = 0;
  virtual HRESULT SetDelegate(ICantixPlayerDelegate* delegate) = 0;
  virtual HRESULT RemoveDelegate(ICantixPlayerDelegate* delegate) = 0;

 protected:
  ~ICantixPlayer() = default;
};
