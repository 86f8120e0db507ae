#pragma once
// Signals: a control holds one CLMSignal per event it reports; receivers connect a member handler taking
// (sender control, arguments). UI thread only.
#include <functional>
#include <vector>

#include "lumo/LMSignalArgs.h"

namespace lumo {

class CLMControl;

struct CLMSlot {
  void* pReceiver = nullptr;
  std::function<void(CLMControl*, CLMSignalArgs*)> handler;
};

class CLMSignal {
 public:
  CLMSignal() = default;
  CLMSignal(const CLMSignal&) = delete;
  CLMSignal& operator=(const CLMSignal&) = delete;
  ~CLMSignal() { delete m_pSlots; }

  // The same receiver may be connected more than once.
  template <class R, class A>
  void Connect(R* receiver, void (R::*handler)(CLMControl*, A*)) {
    ConnectSlot(receiver, [receiver, handler](CLMControl* sender, CLMSignalArgs* args) {
      (receiver->*handler)(sender, static_cast<A*>(args));
    });
  }
  void ConnectSlot(void* receiver, std::function<void(CLMControl*, CLMSignalArgs*)> handler);
  // Removes the first slot of the receiver.
  void Disconnect(void* receiver);
  // Calls every slot in connection order; slots connected during the emit are called too.
  void Emit(CLMControl* sender, CLMSignalArgs* args);
  size_t SlotCount() const { return m_pSlots ? m_pSlots->size() : 0; }

 private:
  std::vector<CLMSlot>* m_pSlots = nullptr;  // null until the first connection
};

}  // namespace lumo
