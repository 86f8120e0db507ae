// Any bytes as an MP4 work: either refused, or a plan whose result, put together, has the index in front, is as
// long as planned, and finds every chunk's bytes at its new offset.
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/CMp4FastStart.h"

namespace {

class MemorySource final : public CMp4FastStart::Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint64_t Size() const override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, size_t n) override {
    if (offset > m_size || n > m_size - offset)
      return false;
    memcpy(out, m_data + offset, n);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource source(data, size);
  CMp4FastStart::Plan plan;
  std::string why;
  if (!CMp4FastStart::PlanRewrite(source, &plan, &why)) {
    if (why.empty())
      abort();
    return 0;
  }
  if (plan.alreadyFast) {
    if (!plan.pieces.empty() || plan.outputSize != size)
      abort();
    return 0;
  }
  std::string out;
  for (const auto& piece : plan.pieces) {
    if (piece.length == 0) {
      out += piece.bytes;
    } else {
      if (piece.offset > size || piece.length > size - piece.offset)
        abort();
      out.append(reinterpret_cast<const char*>(data) + piece.offset, piece.length);
    }
  }
  if (out.size() != plan.outputSize)
    abort();
  for (const auto& [from, to] : plan.offsets) {
    if (from >= size || to >= out.size() || static_cast<uint8_t>(out[to]) != data[from])
      abort();
  }
  MemorySource again(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  CMp4FastStart::Plan second;
  if (!CMp4FastStart::PlanRewrite(again, &second, &why) || !second.alreadyFast)
    abort();
  return 0;
}
