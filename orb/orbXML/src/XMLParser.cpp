// The parser: expat's events build the tree; the open elements are a stack of our own, so nesting depth costs
// memory only.
#include <expat.h>
#include <orbXML/orbXML.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "XMLTag.h"

struct XMLParser {
  // The caller feeds this expat instance through orbParserXMLBuffer; its handlers get the
  // XMLParser back as user data.
  XML_Parser expat = nullptr;
  XMLTag* root = nullptr;
  // Character data gathered since the last start or end tag, still untrimmed.
  std::string text;
  // Outermost element first, innermost last. Each one is also in the subTags of the one before it,
  // so deleting the first frees them all.
  std::vector<XMLTag*> open;
};

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Trims the gathered run at both ends and appends it to the innermost open element. Spaces inside
// a run stay, but runs split by a sub-tag join without a gap: "  hi  " and " there " give
// "hithere".
void Flush(XMLParser* p) {
  if (p->open.empty())
    return;
  size_t begin = 0, end = p->text.size();
  while (begin < end && IsSpace(p->text[begin]))
    ++begin;
  while (end > begin && IsSpace(p->text[end - 1]))
    --end;
  if (end > begin)
    p->open.back()->value.append(p->text, begin, end - begin);
  p->text.clear();
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* p = static_cast<XMLParser*>(user);
  // Must come before the push: the text so far belongs to the enclosing element, not to the new
  // one.
  Flush(p);
  auto* tag = new XMLTag;
  tag->name = name;
  if (!p->open.empty()) {
    tag->parent = p->open.back();
    p->open.back()->subTags.push_back(tag);
  }
  // expat passes names and values in turn, ended by a null name.
  for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2) {
    if (!*a[0] || !*a[1])
      continue;  // an empty value is not kept
    bool replaced = false;
    for (auto& [n, v] : tag->attributes) {
      if (n == a[0]) {
        v = a[1];
        replaced = true;
        break;
      }
    }
    if (!replaced)
      tag->attributes.emplace_back(a[0], a[1]);
  }
  p->open.push_back(tag);
}

void XMLCALL OnEnd(void* user, const XML_Char*) {
  auto* p = static_cast<XMLParser*>(user);
  // Must come before the pop, while the closing element is still the one that takes the text.
  Flush(p);
  if (p->open.empty())
    return;
  XMLTag* tag = p->open.back();
  p->open.pop_back();
  if (p->open.empty())
    p->root = tag;
}

void XMLCALL OnText(void* user, const XML_Char* s, int length) {
  // expat may split one run over several calls, so trimming here would lose spaces inside the run;
  // Flush does it at the next tag.
  static_cast<XMLParser*>(user)->text.append(s, static_cast<size_t>(length));
}

// After an error: the parser holds nothing.
void DropAll(XMLParser* p) {
  // With elements open the root is not set yet; otherwise the error came after the root closed, as
  // in "<a/><b/>".
  if (!p->open.empty()) {
    XMLTag* outermost = p->open.front();
    p->open.clear();
    orbxml::DeleteTree(outermost);
  } else if (p->root) {
    orbxml::DeleteTree(p->root);
  }
  p->root = nullptr;
  p->text.clear();
}

}  // namespace

extern "C" {

XMLParser* orbCreateXMLParser() {
  auto* p = new XMLParser;
  p->expat = XML_ParserCreate(nullptr);
  if (!p->expat) {
    delete p;
    return nullptr;
  }
  p->text.reserve(128);
  XML_SetUserData(p->expat, p);
  XML_SetElementHandler(p->expat, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p->expat, OnText);
  return p;
}

void orbDeleteXMLParser(XMLParser* p) {
  if (!p)
    return;
  XML_ParserFree(p->expat);
  // Elements still open belong to no one else: the caller can reach only a complete root.
  if (!p->open.empty())
    orbxml::DeleteTree(p->open.front());
  delete p;
}

int orbParserXMLBuffer(XMLParser* p, const char* bytes, int length, int isFinal) {
  if (!p || !bytes || length < 0)
    return 0;
  if (XML_Parse(p->expat, bytes, length, isFinal ? 1 : 0) == XML_STATUS_ERROR) {
    DropAll(p);
    return 0;
  }
  return 1;
}

XMLTag* orbGetParserXML(XMLParser* p, int take) {
  if (!p)
    return nullptr;
  XMLTag* root = p->root;
  if (take)
    p->root = nullptr;
  return root;
}

XMLTag* orbXMLFromString(const char* text) {
  if (!text)
    return nullptr;
  XMLParser* p = orbCreateXMLParser();
  if (!p)
    return nullptr;
  size_t length = strlen(text);
  XMLTag* root = nullptr;
  // expat takes int lengths: a longer text goes in pieces.
  const size_t kPiece = 1u << 30;
  bool ok = true;
  // An empty text still makes one pass, with a final piece of 0 bytes, so expat can report the
  // missing element.
  for (size_t at = 0; ok;) {
    size_t n = std::min(kPiece, length - at);
    bool last = at + n == length;
    ok = orbParserXMLBuffer(p, text + at, static_cast<int>(n), last) != 0;
    at += n;
    if (last)
      break;
  }
  if (ok)
    root = orbGetParserXML(p, 1);
  orbDeleteXMLParser(p);
  return root;
}

}  // extern "C"
