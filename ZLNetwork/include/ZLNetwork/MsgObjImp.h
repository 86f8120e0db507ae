#pragma once
// One event of the communication loop, in a slot that the loop reuses: the connection manager reads a slot after
// popping it and is done with it before the loop can come round to it again.
#include <ZLNetwork/ResponseHead.h>
#include <stdint.h>

enum MsgKind : int32_t {
  kMsgAccepted = 0,
  kMsgConnected = 1,
  kMsgClosed = 2,
  kMsgData = 3,
  kMsgHead = 4,
};

template <class P>
struct MsgObjImp {
  int32_t kind = 0;
  // For kAccepted the id of the new connection.
  uint32_t handlerId = 0;
  // 1 for streams (TCP, SOCKS CONNECT, HTTP), 0 for datagrams.
  uint8_t stream = 0;
  // Peer address and port, network byte order, 0 when absent.
  uint32_t ip = 0;
  uint16_t port = 0;
  ResponseHead head;
  P packet;
};
