#include "lumo/LMSignal.h"

#include <algorithm>

namespace lumo {

void CLMSignal::ConnectSlot(void* receiver, std::function<void(CLMControl*, CLMSignalArgs*)> handler) {
  if (!m_pSlots)
    m_pSlots = new std::vector<CLMSlot>();
  m_pSlots->push_back(CLMSlot{receiver, std::move(handler)});
}

void CLMSignal::Disconnect(void* receiver) {
  if (!m_pSlots)
    return;
  auto it = std::find_if(m_pSlots->begin(), m_pSlots->end(), [&](const CLMSlot& s) { return s.pReceiver == receiver; });
  if (it != m_pSlots->end())
    m_pSlots->erase(it);
}

void CLMSignal::Emit(CLMControl* sender, CLMSignalArgs* args) {
  if (!m_pSlots)
    return;
  // The end is read again after every call, and the handler is copied: a handler may connect or disconnect.
  for (size_t i = 0; m_pSlots && i < m_pSlots->size(); ++i) {
    auto handler = (*m_pSlots)[i].handler;
    if (handler)
      handler(sender, args);
  }
}

}  // namespace lumo
