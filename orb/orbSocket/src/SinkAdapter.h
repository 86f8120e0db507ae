#pragma once
// Lets an implementation object receive a callback interface on its own members without handing out itself:
// the owner keeps the adapter, gives the adapter to the loop or to libuv wrappers, and detaches it when it
// goes, so that a callback arriving late reaches nothing.
#include <atomic>

#include <orbSocket/RefCount.h>

namespace orbsocket {

template <class Owner>
class AdapterOwner {
 public:
  explicit AdapterOwner(Owner* owner) : m_owner(owner) {}
  void Detach() { m_owner.store(nullptr); }
  Owner* GetOwner() const { return m_owner.load(); }

 private:
  std::atomic<Owner*> m_owner;
};

}  // namespace orbsocket
