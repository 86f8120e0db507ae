// Bytes as a peer sends them: a frame head, then its body read as tagged fields, then the whole input as a push
// container. The reader must refuse by throwing its own exceptions, never read outside the input, and what it
// accepts must hold no text longer than the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <CantixCommon/Bce.h>

static void Check(const tarn::BceValue& value, size_t size) {
  if (value.text.size() > size || value.items.size() > size || value.entries.size() > size)
    std::abort();
  for (const auto& item : value.items)
    Check(item, size);
  for (const auto& [key, item] : value.entries) {
    Check(key, size);
    Check(item, size);
  }
  for (const auto& [tag, item] : value.members)
    Check(item, size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarn::FrameHead head;
  const uint8_t* body = data;
  size_t bodySize = size;
  if (tarn::ParseFrameHead(data, size, (1u << 20) + 4096u, &head)) {
    body = data + tarn::kFrameHeadSize;
    bodySize = size - tarn::kFrameHeadSize;
    if (head.length < bodySize)
      bodySize = head.length;
  }
  try {
    for (const auto& [tag, value] : tarn::ReadFields(body, bodySize))
      Check(value, bodySize);
  } catch (const tarn::BceException&) {
  }
  tarn::UniAttribute attr;
  if (attr.Decode(data, size)) {
    try {
      if (attr.GetString("type").size() > size)
        std::abort();
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
