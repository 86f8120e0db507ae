#pragma once
// Skin documents: the skin XML parsed into a small tree over wide text (elements, their attributes in
// document order, their children). Names compare exactly. The document keeps its own copy of the text.
// Bounds: 1 MiB of text, depth 32, 256 attributes on an element, 256 characters in a name; a text that is
// not well-formed UTF-8 XML fails.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumo {

struct SkinXmlNode {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  std::vector<std::unique_ptr<SkinXmlNode>> children;
  // The first child element of that name, or null.
  const SkinXmlNode* FirstChild(const std::wstring& childName) const;
  // The value of the first attribute of that name, or null.
  const std::wstring* Attribute(const std::wstring& attributeName) const;
};

class SkinXmlDocument {
 public:
  // The document node: its children are the top-level elements.
  const SkinXmlNode& Root() const { return m_root; }
  const std::wstring& Text() const { return m_text; }
  bool Parse(const std::string& utf8);

 private:
  SkinXmlNode m_root;
  std::wstring m_text;
};

// Parses UTF-8 text into the document; false on any parse error.
bool ParseSkinText(SkinXmlDocument* pDocument, const char* pszText);

}  // namespace lumo

// Reads a skin file, converts it once from GB2312 to UTF-8 on disk when it declares encoding="GB2312",
// drops a leading byte-order mark and parses it. The rewrite goes to a temporary file beside the skin that
// is then renamed over it, so a failed write keeps the old file (and answers false).
bool ConvertSkinFileEncoding(lumo::SkinXmlDocument* pDocument, const wchar_t* pszPath);
