// Data files from disk: any bytes through TeaDecryptPadded with an output room taken from the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <CantixCommon/Tea.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t room = data[0];  // from 0 to 255 bytes of room, exact size
  std::vector<unsigned char> out(room);
  size_t outLength = room;
  const int ok = melodex::TeaDecryptPadded(data + 1, size - 1, &outLength, out.data());
  if (ok && outLength > room) std::abort();
  // Whatever deciphers, enciphers and deciphers again to the same bytes.
  if (ok) {
    unsigned char key[16];
    melodex::GetDataFileKey(key);
    std::vector<unsigned char> cipher(melodex::TeaPaddedLength(outLength));
    size_t written = 0;
    melodex::TeaEncryptPadded(out.data(), outLength, key, cipher.data(), &written);
    std::vector<unsigned char> back(outLength);
    size_t backLength = outLength;
    if (!melodex::TeaDecryptPadded(cipher.data(), written, &backLength, back.data()) || back != std::vector<unsigned char>(out.begin(), out.begin() + outLength))
      std::abort();
  }
  return 0;
}
