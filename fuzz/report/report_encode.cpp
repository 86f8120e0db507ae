// Builds a list of reports from the input (items split at 0xFF, fields at 0xFE, key and value at 0xFD; a byte
// 0xFC followed by a count repeats the last value that many times 64, to reach the long string forms and a full
// buffer), encodes it, and checks that the reader gets exactly the same reports back, or that a failure left
// the length alone.
#include <CXProtocol/CProtocolCgiBase.h>
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <vector>

#include "BceTestDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::list<ReportMap> items;
  items.emplace_back();
  std::string key, value;
  bool inValue = false;
  auto endField = [&] {
    if (!key.empty() || inValue)
      items.back().emplace(key, value);
    key.clear();
    value.clear();
    inValue = false;
  };
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 0xFF) {
      endField();
      items.emplace_back();
    } else if (b == 0xFE) {
      endField();
    } else if (b == 0xFD) {
      inValue = true;
    } else if (b == 0xFC && i + 1 < size) {
      std::string& s = inValue ? value : key;
      std::string copy = s.empty() ? std::string("x") : s;
      int repeats = data[++i] * 64;
      // Past the buffer is far enough: stop there.
      for (int r = 0; r < repeats && s.size() < 40000; ++r)
        s += copy;
    } else {
      (inValue ? value : key) += static_cast<char>(b);
    }
  }
  endField();

  std::vector<char> buffer(CProtocolCgiBase::kPayloadCapacity);
  uint32_t length = CProtocolCgiBase::kPayloadCapacity;
  int result = CProtocolCgiBase::EncodeReportList(items, buffer.data(), length);
  if (result != 0) {
    if (result != -100 || length != CProtocolCgiBase::kPayloadCapacity)
      abort();
    return 0;
  }
  std::vector<bcetest::Item> back;
  if (!bcetest::Reader(buffer.data(), length).Decode(&back) || back.size() != items.size())
    abort();
  size_t i = 0;
  for (const ReportMap& item : items)
    if (back[i++] != item)
      abort();
  return 0;
}
