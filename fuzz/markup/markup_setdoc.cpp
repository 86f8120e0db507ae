// Outside markup through SetDoc, every reading call, and edits that must keep the positions inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <CantixCommon/Markup.h>
#include <win/text.h>

namespace {

void Walk(CMarkup& m, int depth) {
  while (m.FindElem()) {
    const MCD_STR sub = m.GetSubDoc();
    if (sub.empty() || sub[0] != L'<')
      std::abort();
    m.GetTagName();
    m.GetData();
    m.GetElemContent();
    m.GetElemPath();
    for (int n = 0; n < 64; ++n) {
      const MCD_STR name = m.GetAttribName(n);
      if (name.empty())
        break;
      m.GetAttrib(name);
    }
    if (depth < 64 && m.IntoElem()) {
      Walk(m, depth + 1);
      m.OutOfElem();
    }
  }
  m.ResetMainPos();
  for (int i = 0; i < 256 && m.FindNode(); ++i) {
    m.GetTagName();
    m.GetData();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring doc = win::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  CMarkup m(size && (data[0] & 1) ? int(CMarkup::MDF_IGNORECASE) : 0);
  const bool wellFormed = m.SetDoc(doc);
  // A text handed over parses as a copied one does.
  CMarkup moved(m.GetDocFlags());
  if (moved.SetDoc(std::wstring(doc)) != wellFormed || moved.GetDoc() != m.GetDoc() || moved.GetError() != m.GetError())
    std::abort();
  Walk(m, 0);
  CMarkup::UnescapeText(doc.c_str());
  CMarkup::GetDeclaredEncoding(doc.c_str());

  // Edits on whatever tree came out; a later walk reads through every shifted position.
  m.ResetPos();
  if (m.FindElem()) {
    m.SetAttrib(L"fz", L"a\"b");
    m.AddChildElem(L"child", L"x<y");
    m.SetChildAttrib(L"n", 1);
    m.IntoElem();
    if (m.FindElem())
      m.RemoveElem();
    m.OutOfElem();
    m.AddSubDoc(doc.substr(0, doc.size() / 2).c_str());
  }
  m.ResetPos();
  if (m.FindNode(CMarkup::MNT_TEXT | CMarkup::MNT_COMMENT | CMarkup::MNT_LONE_END_TAG))
    m.RemoveNode();
  Walk(m, 0);
  CMarkup copy(m);
  copy.ResetPos();
  Walk(copy, 0);
  return 0;
}
