// Input: the argument values of a call to a local server as a client sends them, one after another. Each value
// read is written out again as a server answers with it, then freed.
#include <stddef.h>
#include <stdint.h>

#include "com/LocalServerWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace win::detail::wire;
  Reader r(data, size);
  for (int i = 0; i < 64 && r.ok() && !r.AtEnd(); ++i) {
    VARIANT v;
    VARTYPE sent = 0;
    if (FAILED(GetVariant(r, &v, &sent, nullptr)))
      break;
    Writer w;
    PutVariant(w, v, nullptr);
    VariantClear(&v);
  }
  return 0;
}
