/*
 * Reads UI string tables from the mounted package's XML and hands out wide strings that stay valid
 * for the life of the process. A lookup takes the lock, loads the module's table if it has no
 * entry yet, and answers from that table's map. Loading reads the file, lets expat drive the
 * handlers over a ParseState, and interns the texts once the whole file has parsed. A failed load
 * leaves an entry marked as not loaded, and lookups answer null from it until the package changes
 * or an explicit load is made.
 */
#include "strings/StringTables.h"

#include <expat.h>
#include <win/text.h>

#include "fs/PathRules.h"

namespace nvcommon {
namespace {

constexpr int kMaxDepth = 16;
// Counted in characters. OnText allows four UTF-8 bytes for each, so the bound it applies is
// 262144 bytes.
constexpr size_t kMaxTextLength = 64 * 1024;

struct ParseState {
  XML_Parser parser = nullptr;
  int depth = 0;
  bool inString = false;
  std::wstring id;
  std::string text;
  std::wstring error;
  std::vector<std::pair<std::wstring, std::wstring>>* out = nullptr;
  std::unordered_set<std::wstring> ids;

  void Fail(const std::wstring& why) {
    // The first reason wins: a handler that still fires after the stop must not replace it.
    if (error.empty())
      error = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* s = static_cast<ParseState*>(data);
  // Counted before any check, because OnEnd takes one off for each element it sees closed.
  if (++s->depth > kMaxDepth)
    return s->Fail(L"elements nest too deep");
  std::string tag = name;
  if (s->depth == 1) {
    if (tag != "strings")
      s->Fail(L"the root element is not <strings>");
    return;
  }
  // Depth 2 is the one place for a <string>, so markup inside a string, at depth 3, is refused
  // too.
  if (s->depth != 2 || tag != "string")
    return s->Fail(L"unexpected element <" + win::Utf8ToWide(tag) + L">");
  s->id.clear();
  bool hasId = false;
  for (int i = 0; attrs[i]; i += 2) {
    if (std::string(attrs[i]) == "id") {
      s->id = win::Utf8ToWide(attrs[i + 1]);
      hasId = true;
    }
  }
  if (!hasId || s->id.empty() || s->id.size() > StringTables::kMaxIdLength)
    return s->Fail(L"a <string> without a usable id");
  if (!s->ids.insert(s->id).second)
    return s->Fail(L"the id " + s->id + L" is given twice");
  if (s->out->size() >= StringTables::kMaxStrings)
    return s->Fail(L"too many strings");
  s->inString = true;
  s->text.clear();
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* s = static_cast<ParseState*>(data);
  // OnStart sets inString last, so a refused element adds nothing here even if its end is still
  // reported.
  if (s->inString && s->depth == 2) {
    s->out->emplace_back(s->id, win::Utf8ToWide(s->text));
    s->inString = false;
  }
  --s->depth;
}

void XMLCALL OnText(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<ParseState*>(data);
  if (!s->inString)
    return;
  // Expat may deliver one text in several pieces, so the running sum is checked before each
  // append.
  if (s->text.size() + static_cast<size_t>(len) > kMaxTextLength * 4)
    return s->Fail(L"a string is too long");
  s->text.append(text, static_cast<size_t>(len));
}

// Stopping at the start of the DTD keeps entity declarations, and so their expansion, out of the
// parse.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<ParseState*>(data)->Fail(L"a string table may not hold a DTD");
}

}  // namespace

StringTables& StringTables::Instance() {
  static StringTables* t = new StringTables;  // texts are handed out for the life of the process
  return *t;
}

bool StringTables::Parse(const std::string& xml,
                         std::vector<std::pair<std::wstring, std::wstring>>* strings,
                         std::wstring* error) {
  if (xml.size() > kMaxFileSize) {
    *error = L"the string table is too large";
    return false;
  }
  ParseState s;
  s.out = strings;
  s.parser = XML_ParserCreate("UTF-8");
  if (!s.parser) {
    *error = L"out of memory";
    return false;
  }
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(s.parser, OnText);
  XML_SetStartDoctypeDeclHandler(s.parser, OnDoctype);
  // The size check above keeps the length within an int.
  XML_Status st = XML_Parse(s.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // A handler's own reason stands; expat's message and line are used when no handler gave one, and
  // must be read before the parser is freed.
  if (st != XML_STATUS_OK && s.error.empty()) {
    s.error = L"malformed XML at line " + std::to_wstring(XML_GetCurrentLineNumber(s.parser)) + L": " +
              win::Utf8ToWide(XML_ErrorString(XML_GetErrorCode(s.parser)));
  }
  XML_ParserFree(s.parser);
  if (!s.error.empty()) {
    *error = s.error;
    strings->clear();
    return false;
  }
  return true;
}

// Remembered failures go with the tables, so modules are tried again on the new package. The pool
// is left alone, which keeps pointers already handed out valid.
void StringTables::SetPackage(std::shared_ptr<TpcPackage> package) {
  std::lock_guard<std::mutex> g(lock_);
  package_ = std::move(package);
  tables_.clear();
}

// Set nodes do not move when the set rehashes, so the pointer holds, and equal texts share one
// copy.
const wchar_t* StringTables::Intern(const std::wstring& text) {
  return pool_.insert(text).first->c_str();
}

bool StringTables::LoadLocked(const std::wstring& module, std::wstring* error, bool* missing) {
  *missing = false;
  // The entry is made before the first check, so every failure below is remembered as well.
  Table& t = tables_[FoldKey(module)];
  t.loaded = false;
  t.texts.clear();
  if (!package_) {
    *missing = true;
    *error = L"no UI package is mounted";
    return false;
  }
  std::wstring name = L"strings/" + module + L".xml";
  if (!package_->HasFile(name)) {
    *missing = true;
    *error = L"the UI package has no " + name;
    return false;
  }
  std::vector<uint8_t> bytes;
  std::wstring why;
  if (!package_->Read(name, &bytes, &why)) {
    *error = why;
    return false;
  }
  std::vector<std::pair<std::wstring, std::wstring>> strings;
  if (!Parse(std::string(bytes.begin(), bytes.end()), &strings, &why)) {
    *error = name + L": " + why;
    return false;
  }
  for (auto& [id, text] : strings)
    t.texts[id] = Intern(text);
  t.loaded = true;
  return true;
}

// Reads again even if the table is already loaded; a failure then leaves it empty.
bool StringTables::Load(const std::wstring& module, std::wstring* error, bool* missing) {
  std::lock_guard<std::mutex> g(lock_);
  return LoadLocked(module, error, missing);
}

const wchar_t* StringTables::Find(const std::wstring& module, const std::wstring& key) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = tables_.find(FoldKey(module));
  if (it == tables_.end()) {
    std::wstring error;
    bool missing;
    LoadLocked(module, &error, &missing);
    // LoadLocked has made the entry whether or not it succeeded, so this lookup finds it.
    it = tables_.find(FoldKey(module));
  }
  if (!it->second.loaded)
    return nullptr;
  auto t = it->second.texts.find(key);
  return t == it->second.texts.end() ? nullptr : t->second;
}

}  // namespace nvcommon
