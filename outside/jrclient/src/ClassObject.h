#pragma once
// The engine's class object: makes page hosts of one engine. Never deleted (a process-wide object).
#include <jrclient/JRClient.h>

#include <atomic>
#include <functional>

namespace jrclient {

class ClassObject : public IJRClassObject {
 public:
  ClassObject(std::function<IWebPageHost*()> makeHost, std::function<void()> onCall)
      : makeHost_(std::move(makeHost)), onCall_(std::move(onCall)) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateWebPageHost)(IWebPageHost** host) override;
  STDMETHOD(Initialize)() override;

  bool initialised() const { return initialised_; }
  // What the next calls report to the recorder ("CreateWebPageHost()", "Initialize()").
  std::function<void(const wchar_t*)> record;

 private:
  std::function<IWebPageHost*()> makeHost_;
  std::function<void()> onCall_;
  std::atomic<bool> initialised_{false};
};

}  // namespace jrclient
