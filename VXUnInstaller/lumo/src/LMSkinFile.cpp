/*
 * Loads a skin's XML into a tree of nodes that can be searched by child and attribute name.
 * ConvertSkinFileEncoding reads the file, rewrites a GB2312 file on disk as UTF-8, and hands the
 * text to SkinXmlDocument::Parse, where expat's callbacks build the tree. Text size, depth and
 * name lengths are capped along the way, and a parse that fails leaves an empty tree.
 */
#include "lumo/LMSkinFile.h"

#include <expat.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/text.h>

#include <cerrno>
#include <cstring>

#include "VXUnInstaller/StringConvert.h"

namespace lumo {
namespace {

constexpr size_t kMaxText = 1u << 20;
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxAttributes = 256;
constexpr size_t kMaxName = 256;

// Parse state shared with the expat callbacks; the back of the stack is the element now open. The
// raw pointers stay valid as children are added, because each node below the root is owned by a
// unique_ptr in its parent.
struct Builder {
  XML_Parser parser;
  std::vector<SkinXmlNode*> stack;
  bool failed = false;

  void Fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

std::wstring Wide(const char* utf8) { return win::Utf8ToWide(utf8); }

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* b = static_cast<Builder*>(data);
  // Expat may still deliver a callback after XML_StopParser, so both handlers test the flag first.
  if (b->failed) return;
  // The stack already holds the document node, so 32 nested elements are accepted and the 33rd
  // fails.
  if (b->stack.size() > kMaxDepth) return b->Fail();
  auto node = std::make_unique<SkinXmlNode>();
  node->name = Wide(name);
  if (node->name.size() > kMaxName) return b->Fail();
  for (size_t i = 0; attributes[i]; i += 2) {
    if (node->attributes.size() >= kMaxAttributes) return b->Fail();
    std::wstring key = Wide(attributes[i]);
    if (key.size() > kMaxName) return b->Fail();
    node->attributes.emplace_back(std::move(key), Wide(attributes[i + 1]));
  }
  SkinXmlNode* raw = node.get();
  b->stack.back()->children.push_back(std::move(node));
  b->stack.push_back(raw);
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  if (!b->failed && b->stack.size() > 1) b->stack.pop_back();
}

}  // namespace

const SkinXmlNode* SkinXmlNode::FirstChild(const std::wstring& childName) const {
  for (const auto& child : children)
    if (child->name == childName) return child.get();
  return nullptr;
}

const std::wstring* SkinXmlNode::Attribute(const std::wstring& attributeName) const {
  for (const auto& [key, value] : attributes)
    if (key == attributeName) return &value;
  return nullptr;
}

bool SkinXmlDocument::Parse(const std::string& utf8) {
  m_root = SkinXmlNode{};
  m_text.clear();
  if (utf8.size() > kMaxText) return false;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return false;
  Builder builder{parser, {&m_root}};
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  bool ok = XML_Parse(parser, utf8.data(), int(utf8.size()), XML_TRUE) == XML_STATUS_OK && !builder.failed;
  XML_ParserFree(parser);
  if (!ok) {
    m_root = SkinXmlNode{};
    return false;
  }
  m_text = win::Utf8ToWide(utf8);
  return true;
}

bool ParseSkinText(SkinXmlDocument* pDocument, const char* pszText) {
  return pDocument && pszText && pDocument->Parse(std::string(pszText));
}

}  // namespace lumo

namespace {

bool ReadAll(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buffer, size_t(n));
    if (out->size() > (2u << 20)) {  // far beyond any skin: refuse rather than read on
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// Writes the text to a private temporary file beside the skin and renames it over the skin.
bool ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary file shares the skin's directory, so the rename stays within one file system and
  // swaps the file in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st{};
  // mkstemp creates the file readable by its owner only, so the old file's permission bits are
  // copied over.
  if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 0777);
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  // Flushing before the rename keeps a crash from leaving the skin's name on incomplete data.
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool ConvertSkinFileEncoding(lumo::SkinXmlDocument* pDocument, const wchar_t* pszPath) {
  if (!pDocument || !pszPath) return false;
  std::string path = win::WideToUtf8(pszPath);
  std::string text;
  if (!ReadAll(path, &text) || text.empty()) return false;
  static const char kGb[] = "encoding=\"GB2312\"";
  static const char kUtf8[] = "encoding=\"utf-8\"";
  size_t at = text.find(kGb);
  if (at != std::string::npos) {
    // The declaration is changed before the conversion; once the file is rewritten the marker
    // found here is gone, so a later load normally skips this branch.
    text.replace(at, sizeof kGb - 1, kUtf8);
    std::wstring wide = AnsiToWide(text.data(), int(text.size()));
    text = WideToUtf8(wide.data(), int(wide.size()));
    if (!ReplaceFile(path, text)) return false;
  }
  if (text.size() > 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  // ParseSkinText takes a C string, so anything after a NUL would be silently dropped; such a file
  // is refused.
  if (text.find('\0') != std::string::npos) return false;
  return lumo::ParseSkinText(pDocument, text.c_str());
}
