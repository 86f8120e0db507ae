// TeaFileCrypt -e|-d <input> <output>: enciphers or deciphers a whole file with the single-chained padded TEA
// framing under the tool's key (the setting TEAFILECRYPT_KEY, 32 hex digits, defaults to the built-in key).
// Exit code 1 means success, 0 failure. The output is replaced whole or left as it was.
#include <CantixCommon/Tea.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ToolSupport.h"

namespace {

// The built-in key, kept as the default of the setting so files enciphered with it still open.
const unsigned char kDefaultKey[16] = {0x56, 0x6f, 0x63, 0x54, 0x65, 0x61, 0x46, 0x69,
                                       0x6c, 0x65, 0x4b, 0x65, 0x79, 0x21, 0x32, 0x37};

bool Run(bool encrypt, const unsigned char key[16], const std::string& input, const std::string& output) {
  std::vector<uint8_t> in;
  if (!tools::ReadWholeFile(input, &in))
    return false;
  std::vector<uint8_t> out;
  size_t length = 0;
  if (encrypt) {
    out.resize(in.size() + 18);
    melodex::TeaEncryptPaddedKeyed(in.data(), in.size(), key, out.data(), &length, melodex::TeaChaining::kSingle);
  } else {
    out.resize(in.size());
    length = out.size();
    if (!melodex::TeaDecryptPaddedKeyed(in.data(), in.size(), key, &length, out.data(),
                                        melodex::TeaChaining::kSingle))
      return false;
  }
  // An empty plaintext is a valid result: it deciphers from the 16 bytes an empty file enciphers to.
  return tools::ReplaceFile(output, out.data(), length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "-e") != 0 && strcmp(argv[1], "-d") != 0)) {
    fputs("Param Error", stdout);
    return 0;
  }
  const bool encrypt = strcmp(argv[1], "-e") == 0;
  unsigned char key[16];
  if (!tools::ReadKeySetting("TEAFILECRYPT_KEY", kDefaultKey, key)) {
    fputs("TEAFILECRYPT_KEY must be 32 hexadecimal digits\n", stderr);
    fputs(encrypt ? "Enc Failed" : "Dec Failed", stdout);
    return 0;
  }
  const bool ok = Run(encrypt, key, argv[2], argv[3]);
  fputs(encrypt ? (ok ? "Enc Success" : "Enc Failed") : (ok ? "Dec Success" : "Dec Failed"), stdout);
  return ok ? 1 : 0;
}
