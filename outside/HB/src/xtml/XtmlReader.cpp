/*
 * Turns XML text into a tree of nodes with expat. Parse feeds the whole buffer in one call; expat
 * calls back for each start and end tag, and the callbacks share a State whose stack holds the
 * currently open elements. A start tag hangs its node under the top of the stack and pushes it, an
 * end tag pops it. A broken limit or a forbidden declaration stops the parser and leaves the first
 * reason in the State. The finished tree is handed over only when no reason was left.
 */
#include "xtml/XtmlReader.h"

#include <expat.h>
#include <win/text.h>

namespace hb::xtml {

// The pointer leads into the node and lives as long as it does; null means that the attribute is
// absent, which differs from an empty value. The comparison is case-sensitive.
const std::wstring* Node::Attr(std::wstring_view name) const {
  // Names are short: compared in place rather than through a library call for every attribute of every node.
  for (auto& [k, v] : attributes) {
    if (k.size() != name.size())
      continue;
    size_t i = 0;
    while (i < k.size() && k[i] == name[i])
      ++i;
    if (i == k.size())
      return &v;
  }
  return nullptr;
}

namespace {

struct State {
  XML_Parser parser = nullptr;
  const Limits* limits = nullptr;
  // Raw pointers are enough: the nodes are owned through unique_ptr from `root` down and do not
  // move when a parent's child list grows.
  std::vector<Node*> stack;
  std::unique_ptr<Node> root;
  size_t elements = 0;
  std::wstring error;

  void Fail(const std::wstring& why) {
    if (error.empty())
      error = L"line " + std::to_wstring(XML_GetCurrentLineNumber(parser)) + L": " + why;
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* s = static_cast<State*>(user);
  // Expat may still deliver some callbacks after XML_StopParser, and these must not touch the
  // tree.
  if (!s->error.empty())
    return;
  // The stack does not hold the new element yet: at a limit of 64 the 64th level sees 63 and
  // passes, the 65th sees 64 and is refused.
  if (int(s->stack.size()) >= s->limits->maxDepth)
    return s->Fail(L"elements nested deeper than " + std::to_wstring(s->limits->maxDepth));
  if (++s->elements > s->limits->maxElements)
    return s->Fail(L"more than " + std::to_wstring(s->limits->maxElements) + L" elements");
  if (s->stack.empty() && s->root)
    return s->Fail(L"more than one top-level element");
  auto node = std::make_unique<Node>();
  node->tag = win::Utf8ToWide(name);
  node->line = int(XML_GetCurrentLineNumber(s->parser));
  size_t count = 0;
  for (const XML_Char** a = attrs; a[0]; a += 2) {
    if (++count > s->limits->maxAttributes)
      return s->Fail(L"more than " + std::to_wstring(s->limits->maxAttributes) + L" attributes on <" + node->tag +
                     L">");
    node->attributes.emplace_back(win::Utf8ToWide(a[0]), win::Utf8ToWide(a[1]));
  }
  // Taken before the move, which leaves `node` empty.
  Node* raw = node.get();
  if (s->stack.empty())
    s->root = std::move(node);
  else
    s->stack.back()->children.push_back(std::move(node));
  s->stack.push_back(raw);
}

void XMLCALL OnEnd(void* user, const XML_Char*) {
  auto* s = static_cast<State*>(user);
  if (!s->stack.empty())
    s->stack.pop_back();
}

void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<State*>(user)->Fail(L"a document type declaration is not allowed");
}

void XMLCALL OnEntity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                      const XML_Char*, const XML_Char*) {
  static_cast<State*>(user)->Fail(L"an entity declaration is not allowed");
}

}  // namespace

bool Parse(const char* data, size_t size, Document* document, std::wstring* error, const Limits& limits) {
  // `error` may be null. On failure `document` is left as it was.
  auto fail = [&](const std::wstring& why) {
    if (error)
      *error = why;
    return false;
  };
  if (!data && size)
    return fail(L"no text");
  if (size > limits.maxBytes)
    return fail(L"larger than " + std::to_wstring(limits.maxBytes) + L" bytes");
  State s;
  s.limits = &limits;
  s.parser = XML_ParserCreate("UTF-8");
  if (!s.parser)
    return fail(L"out of memory");
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, OnStart, OnEnd);
  XML_SetStartDoctypeDeclHandler(s.parser, OnDoctype);
  XML_SetEntityDeclHandler(s.parser, OnEntity);
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_Status status = XML_Parse(s.parser, data ? data : "", int(size), XML_TRUE);
  // A callback that stopped the parser has left the better reason; expat would only report an
  // abort. The line number and error code must be read before the parser is freed.
  if (status != XML_STATUS_OK && s.error.empty())
    s.error = L"line " + std::to_wstring(XML_GetCurrentLineNumber(s.parser)) + L": " +
              win::Utf8ToWide(XML_ErrorString(XML_GetErrorCode(s.parser)));
  XML_ParserFree(s.parser);
  if (!s.error.empty())
    return fail(s.error);
  if (!s.root)
    return fail(L"no element");
  document->root = std::move(s.root);
  document->elements = s.elements;
  return true;
}

}  // namespace hb::xtml
