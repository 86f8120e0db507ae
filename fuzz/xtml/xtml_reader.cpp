// An XTML layout from outside bytes: read within the limits (depth, size, attribute and element counts, no
// document type), then built as an inline layout (windows included) and destroyed again. Nothing may crash, leak
// or read out of bounds; what the reader accepts keeps the limits.
#include <HB/HB.h>
#include <win/text.h>
#include <win/window.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "xtml/XtmlReader.h"

namespace {

void Check(const hb::xtml::Node& n, int depth, const hb::xtml::Limits& limits) {
  if (depth > limits.maxDepth || n.attributes.size() > limits.maxAttributes || n.tag.empty())
    std::abort();
  for (auto& c : n.children)
    Check(*c, depth + 1, limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hb::xtml::Document doc;
  std::wstring error;
  hb::xtml::Limits limits;
  if (!hb::xtml::Parse(reinterpret_cast<const char*>(data), size, &doc, &error)) {
    if (error.empty())
      std::abort();  // a refusal always says why
    return 0;
  }
  if (!doc.root || doc.elements > limits.maxElements)
    std::abort();
  Check(*doc.root, 1, limits);
  // The engine builds what the reader took, or refuses it whole.
  std::wstring text = win::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  CComPtr<IHBElement> root;
  if (SUCCEEDED(Util::HB::RawCreateHBElementByXtml(text.c_str(), &root, nullptr, nullptr, 1))) {
    if (!root)
      std::abort();
    root->Destroy();
  } else if (root) {
    std::abort();
  }
  // Posted paints and notices of windows that went are dropped with them.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&m);
  return 0;
}
