// One datagram as the peer sends it: the frame reader must refuse what does not hold together (closing the
// connection), and the fields of an accepted frame are read by its message's types without reading outside it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "FieldTable.h"
#include "Transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536)
    return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
    return 0;
  if (send(fds[0], data, size, 0) == static_cast<ssize_t>(size)) {
    paintservice::Frame frame;
    if (paintservice::RecvFrame(fds[1], &frame) == 1) {
      if (frame.fields.size() + 8 != size)
        std::abort();
      CRenderReader reader(frame.fields.data(), frame.fields.size());
      flashtest::Decoded d = flashtest::Decode(frame.id, &reader);
      size_t text = 0;
      for (const auto& s : d.strings)
        text += s.size();
      if (text > size)
        std::abort();
      if (frame.fd >= 0)
        close(frame.fd);
    }
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
