#pragma once
// Base of the windows that hear host events (page commands 10063 and 10064, see HBHostXmlCmd). It takes the
// client's host (GetIHBHost) into m_pHost and advises its sink to the host's events in the constructor, and
// unadvises in the destructor; a window overrides OnHBHostEvent. Events arrive on the thread that fires them
// (the UI thread); a wrapper being destroyed waits for a delivery in progress on another thread, and gets none
// after it is gone.
#include <win/com.h>

#include "CantixInterface_Common.h"

class CHBHostWrapper {
 public:
  CHBHostWrapper();
  virtual ~CHBHostWrapper();
  CHBHostWrapper(const CHBHostWrapper&) = delete;
  CHBHostWrapper& operator=(const CHBHostWrapper&) = delete;

  // The window's handler: the event id and its data, valid during the call. The base answers 0; a window's
  // handler checks m_pHost first.
  virtual int OnHBHostEvent(long eventId, void* data);

 protected:
  CComPtr<IHBHost> m_pHost;  // null when the client's host cannot be had

 private:
  class Sink;
  Sink* m_pSink = nullptr;
  DWORD m_dwCookie = 0;
};
