// XML files into data objects, on expat.
#include <Common/Convert.h>
#include <Common/FS.h>
#include <expat.h>
#include <win/file.h>
#include <win/text.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "data/NVArray.h"
#include "data/NVBuffer.h"
#include "data/NVData.h"

namespace {

// Also keeps the length within the int that XML_Parse takes.
constexpr size_t kMaxXmlBytes = 64u << 20;
// Fill recurses once per level, so this bounds its stack use too.
constexpr size_t kMaxDepth = 256;

struct Node {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  std::wstring text;
  std::vector<std::unique_ptr<Node>> children;
};

// The tree is owned from root downwards. The open list is the path of unclosed elements as plain
// pointers into it, innermost last.
struct Parse {
  XML_Parser parser = nullptr;
  std::unique_ptr<Node> root;
  std::vector<Node*> open;
  std::string refusal;
};

void Refuse(Parse* p, const char* why) {
  // Keeps the first reason, which the caller reports in place of expat's own message.
  if (p->refusal.empty())
    p->refusal = why;
  XML_StopParser(p->parser, XML_FALSE);
}

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* p = static_cast<Parse*>(user);
  if (p->open.size() >= kMaxDepth)
    return Refuse(p, "elements nest too deep");
  auto node = std::make_unique<Node>();
  node->name = win::Utf8ToWide(name);
  for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
    node->attributes.emplace_back(win::Utf8ToWide(attributes[i]), win::Utf8ToWide(attributes[i + 1]));
  // Taken before the move below gives the node to its parent; the heap object stays where it is.
  Node* raw = node.get();
  if (p->open.empty())
    p->root = std::move(node);
  else
    p->open.back()->children.push_back(std::move(node));
  p->open.push_back(raw);
}

void XMLCALL OnEnd(void* user, const XML_Char*) {
  auto* p = static_cast<Parse*>(user);
  if (!p->open.empty())
    p->open.pop_back();
}

// Text may arrive in pieces and is joined on the innermost open element. Whitespace is kept as it
// comes, and text around child elements runs together on their parent.
void XMLCALL OnText(void* user, const XML_Char* text, int length) {
  auto* p = static_cast<Parse*>(user);
  if (!p->open.empty())
    p->open.back()->text += win::Utf8ToWide(std::string_view(text, static_cast<size_t>(length)));
}

void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Refuse(static_cast<Parse*>(user), "a document type declaration is not accepted");
}

// Copies a node into a data object by shape. A child with children of its own becomes a nested
// object under its name. A child without any becomes an item in an array under its name, even when
// there is just one: <a><b x="1"/><b x="2"/></a> gives "b" with two items, each holding "x".
void Fill(const Node& node, INVData* data, bool withText) {
  for (const auto& [key, value] : node.attributes)
    data->PutString(key.c_str(), value.c_str());
  if (withText && !node.text.empty())
    data->PutString(L"text", node.text.c_str());
  for (const auto& child : node.children) {
    if (!child->children.empty()) {
      // Text standing directly in an element that has children is dropped.
      auto* sub = new nvcommon::NVData;
      Fill(*child, sub, false);
      data->PutData(child->name.c_str(), sub);
      sub->Release();
      continue;
    }
    INVArray* array = nullptr;
    // The first childless element of a name makes the array; later ones of that name find it and
    // append.
    if (FAILED(data->GetArray(child->name.c_str(), &array)) || !array) {
      array = new nvcommon::NVArray;
      data->PutArray(child->name.c_str(), array);
    }
    auto* item = new nvcommon::NVData;
    Fill(*child, item, true);
    array->Add(item);
    item->Release();
    // Gives back the reference from either branch: the one from creating the array or the one
    // GetArray returned.
    array->Release();
  }
}

// Paths under a mounted root go through the FS layer, others straight to the disk. Both routes
// check the size before reading the content.
bool ReadXml(LPCWSTR path, std::string* bytes) {
  if (FS::IsFileSystemFile(path)) {
    INVFile* file = nullptr;
    if (FAILED(FS::CreateFileW(path, NVFILE_MODE_READ, &file)))
      return false;
    ULONGLONG size = 0;
    auto* buffer = new nvcommon::NVBuffer;
    bool ok = SUCCEEDED(file->GetSize(&size)) && size <= kMaxXmlBytes && SUCCEEDED(file->ReadAll(buffer));
    if (ok)
      bytes->assign(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
    buffer->Release();
    file->Release();
    return ok;
  }
  std::ifstream in(win::ToNativePath(path), std::ios::binary);
  if (!in)
    return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxXmlBytes)
    return false;
  in.seekg(0);
  bytes->assign(static_cast<size_t>(size), '\0');
  in.read(bytes->data(), size);
  // An empty file counts as read; the parser then refuses it for having no element.
  return static_cast<bool>(in) || size == 0;
}

}  // namespace

namespace Util::Convert {

// On failure *error, if given, receives the reason and the data object keeps its old content.
BOOL ConvertXMLToNVData(LPCWSTR path, CNVStringW* error, INVData* data, DWORD) {
  auto fail = [error](const std::wstring& why) {
    if (error)
      *error = why.c_str();
    return FALSE;
  };
  if (!path || !data)
    return fail(L"no file or no data object");
  std::string bytes;
  if (!ReadXml(path, &bytes))
    return fail(std::wstring(L"cannot read ") + path);
  Parse p;
  // No encoding is forced, so the document's own declaration or byte order mark decides.
  p.parser = XML_ParserCreate(nullptr);
  if (!p.parser)
    return fail(L"out of memory");
  XML_SetUserData(p.parser, &p);
  XML_SetElementHandler(p.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p.parser, OnText);
  XML_SetStartDoctypeDeclHandler(p.parser, OnDoctype);
  XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  bool ok = XML_Parse(p.parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  std::wstring why;
  // The line number and error code live in the parser, so the message is built before it is freed.
  if (!ok)
    why = win::Utf8ToWide(p.refusal.empty() ? XML_ErrorString(XML_GetErrorCode(p.parser)) : p.refusal) + L", line " +
          std::to_wstring(XML_GetCurrentLineNumber(p.parser));
  XML_ParserFree(p.parser);
  if (!ok || !p.root)
    return fail(why.empty() ? L"no document element" : why);
  // Cleared only now, once the whole document has parsed. The root's name and own text are not
  // carried over, just its attributes and children.
  data->Clear();
  Fill(*p.root, data, false);
  return TRUE;
}

CNVStringA Utf8FromWS(LPCWSTR text, int length) {
  if (!text)
    return CNVStringA();
  // A negative length means null-terminated text; otherwise it counts wide characters, not bytes.
  std::wstring_view view = length < 0 ? std::wstring_view(text) : std::wstring_view(text, static_cast<size_t>(length));
  return CNVStringA(win::WideToUtf8(view).c_str());
}

}  // namespace Util::Convert
