// A response head and body as a server may send it, in two reads split where the first byte says.
#include <ZLNetwork/CHttpClient.h>
#include <ZLNetwork/MelodexBinPacket.h>
#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  size_t split = data[0] % size;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  split = split > n ? n : split;
  ZLNetwork::CHttpClient<MelodexBinPacket> reader(nullptr);
  reader.m_state = 2;
  reader.m_recv.assign(bytes, split);
  int parsed = reader.ParseHead();
  if (parsed == 0) {
    reader.m_recv.append(bytes + split, n - split);
    parsed = reader.ParseHead();
  }
  if (parsed == 1) {
    // What is left is body: it becomes one packet as the reader would deliver it.
    MelodexBinPacket* packet =
        MakePacket(static_cast<uint32_t>(reader.m_recv.size()), reader.m_recv.data(), nullptr);
    if (packet) {
      MelodexBinPacket copy;
      AssignPacket(packet, &copy);
      delete packet;
    }
  }
  return 0;
}
