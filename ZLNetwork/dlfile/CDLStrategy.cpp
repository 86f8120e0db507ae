/*
 * Chooses one piece for read-mode or one-connection requests, otherwise two.
 */
#include <ZLNetwork/CDLStrategy.h>
#include <ZLNetwork/DLRequest.h>

namespace ZLNetwork {

int CDLStrategy::GetPieceCount() const {
  return (m_flags & (kDLReadMode | kDLOneConnection | kDLOneConnection2)) ? 1 : 2;
}

}  // namespace ZLNetwork
