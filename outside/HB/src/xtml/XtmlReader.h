#pragma once
// The XTML reader: UTF-8 XML (expat) into a tree of nodes, within limits, because layouts are outside input once
// a package is replaced. A document type declaration is refused (so no entity of the document's own can expand),
// as is anything over the limits; the reader never keeps half a document.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hb::xtml {

struct Limits {
  size_t maxBytes = 1 << 20;
  int maxDepth = 64;
  size_t maxAttributes = 64;
  size_t maxElements = 65536;
};

struct Node {
  std::wstring tag;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  std::vector<std::unique_ptr<Node>> children;
  int line = 0;
  const std::wstring* Attr(std::wstring_view name) const;
};

struct Document {
  std::unique_ptr<Node> root;
  size_t elements = 0;
};

// False with a reason ("line 3: ...") when the text is not a document within the limits.
bool Parse(const char* data, size_t size, Document* document, std::wstring* error, const Limits& limits = Limits());

}  // namespace hb::xtml
