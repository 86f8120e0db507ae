#pragma once
// How many pieces (and so connections) a download has: one in read mode and for the one-connection flags,
// else two. Owned by one task; set before its pieces are cut.
#include <stdint.h>

namespace ZLNetwork {

class CDLStrategy {
 public:
  virtual ~CDLStrategy() = default;
  int GetPieceCount() const;
  void SetFlags(int32_t flags) { m_flags = flags; }
  int32_t flags() const { return m_flags; }

 private:
  int32_t m_flags = 0;
};

}  // namespace ZLNetwork
