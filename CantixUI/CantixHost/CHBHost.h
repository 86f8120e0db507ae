#pragma once
// The UI-engine host: its connection point holds the windows' sinks (_IHBHostEvents) and FireHostEvent carries
// an event to each of them synchronously, on the caller's thread, in the order they advised, skipping a sink
// that was unadvised while the event was under way. Reference counted; any thread.
#include <atomic>

#include "CantixInterface_Common.h"

class CHBHost : public IHBHost, public IConnectionPointContainer {
 public:
  CHBHost();
  virtual ~CHBHost();
  CHBHost(const CHBHost&) = delete;
  CHBHost& operator=(const CHBHost&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP FireHostEvent(LONG eventId, void* data) override;
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  // Live host objects of the process.
  static long Objects();

 private:
  std::atomic<ULONG> m_refs{0};
  win::ConnectionPointImpl m_point;
};
