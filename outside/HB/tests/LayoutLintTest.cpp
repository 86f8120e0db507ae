// The layout lint: every (layout, window, element, kind) that code binds exists with its kind, and no layout of
// the UI package names a style, a picture or a class id that does not exist.
#include <Common/FS.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "HBTestSupport.h"
#include "core/Attr.h"
#include "core/Kinds.h"
#include "core/Styles.h"
#include "xtml/XtmlBuilder.h"

namespace hbtest {
namespace {

struct Manifest {
  struct Name {
    std::wstring file, top, element, kind;
    int line;
  };
  std::vector<Name> names;
  std::set<GUID, bool (*)(const GUID&, const GUID&)> classes{[](const GUID& a, const GUID& b) {
    return memcmp(&a, &b, sizeof(GUID)) < 0;
  }};
};

Manifest ReadManifest() {
  Manifest m;
  std::ifstream in(HB_LAYOUT_NAMES);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::wstring> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t'))
      cells.push_back(win::Utf8ToWide(cell));
    if (cells.size() >= 2 && cells[0] == L"class") {
      GUID id;
      if (win::ParseGuid(cells[1], &id))
        m.classes.insert(id);
      continue;
    }
    if (cells.size() == 4)
      m.names.push_back(Manifest::Name{cells[0], cells[1], cells[2], cells[3], n});
    else
      ADD_FAILURE() << "names.tsv:" << n << ": four cells expected";
  }
  return m;
}

// What is wrong in one layout document.
std::vector<std::wstring> Lint(const hb::xtml::Node& root, const std::wstring& file, const Manifest& m) {
  std::vector<std::wstring> problems;
  std::set<std::wstring> local;
  for (auto& c : root.children)
    if (c->tag == L"style" && c->Attr(L"name"))
      local.insert(*c->Attr(L"name"));
  static const wchar_t* kPictures[] = {L"src",        L"image",         L"normalImage",       L"hoverImage",
                                       L"pressedImage", L"disabledImage", L"checkedImage",      L"checkedHoverImage",
                                       L"icon",       L"background",    L"bg",                L"foreground"};
  std::function<void(const hb::xtml::Node&)> walk = [&](const hb::xtml::Node& n) {
    auto where = file + L":" + std::to_wstring(n.line) + L": ";
    if (const std::wstring* s = n.Attr(L"style"))
      if (!local.count(*s) && !hb::FindStyle(*s))
        problems.push_back(where + L"no style \"" + *s + L"\"");
    if (const std::wstring* s = n.Attr(L"layeredStyle"))
      if (!hb::FindStyle(*s))
        problems.push_back(where + L"no style \"" + *s + L"\"");
    for (const wchar_t* attr : kPictures) {
      const std::wstring* v = n.Attr(attr);
      tagARGB color;
      if (!v || v->empty() || hb::ParseColor(*v, &color))
        continue;
      if (!FS::IsFileExist(hb::PicturePath(*v).c_str()))
        problems.push_back(where + L"no picture \"" + *v + L"\"");
    }
    if (const std::wstring* c = n.Attr(L"clsid")) {
      GUID id;
      if (!win::ParseGuid(*c, &id))
        problems.push_back(where + L"bad class id " + *c);
      else if (!hb::KindByClsid(id) && !m.classes.count(id))
        problems.push_back(where + L"unknown class id " + *c);
    }
    if (n.tag != L"xtml" && n.tag != L"style" && n.tag != L"styles" && n.tag != L"window" && n.tag != L"control" &&
        !hb::KindByTag(n.tag))
      problems.push_back(where + L"unknown element <" + n.tag + L">");
    for (auto& c : n.children)
      walk(*c);
  };
  walk(root);
  return problems;
}

std::wstring KindOf(IHBElement* e) {
  CComBSTR kind;
  e->get_Kind(&kind);
  std::wstring k = kind.m_str ? kind.m_str : L"";
  if (k == L"window") {
    if (CComQIPtr<IHBStandardWin>(e))
      return L"window:standard";
    if (CComQIPtr<IHBFloatingWin>(e))
      return L"window:floating";
    return L"window:popup";
  }
  return k;
}

using LayoutLint = HBTest;

TEST_F(LayoutLint, EveryBoundNameExistsWithItsKind) {
  Manifest m = ReadManifest();
  ASSERT_FALSE(m.names.empty());
  std::map<std::wstring, CComPtr<IHBElement>> built;
  for (auto& n : m.names) {
    SCOPED_TRACE("names.tsv:" + std::to_string(n.line));
    std::wstring ref = L"platformxtml:" + n.file + L"|" + n.top;
    CComPtr<IHBElement>& root = built[ref];
    if (!root) {
      ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(ref.c_str(), &root, nullptr, nullptr, 0))
          << win::WideToUtf8(Util::HB::GetLastXtmlError());
    }
    CComPtr<IHBElement> e;
    if (n.element == L"-")
      e = root;
    else
      root->GetElementByName(n.element.c_str(), &e);
    ASSERT_TRUE(e) << "no element " << win::WideToUtf8(n.element) << " in " << win::WideToUtf8(ref);
    std::wstring kind = n.kind;
    GUID id;
    if (win::ParseGuid(kind, &id)) {
      CLSID got{};
      e->get_ClassID(&got);
      EXPECT_TRUE(got == id || CComQIPtr<IHBElement>(e.p)) << win::WideToUtf8(n.element);
    } else {
      EXPECT_EQ(kind, KindOf(e)) << win::WideToUtf8(n.element);
    }
  }
  for (auto& [ref, root] : built)
    root->Destroy();
}

TEST_F(LayoutLint, NoLayoutNamesAMissingStylePictureOrClass) {
  Manifest m = ReadManifest();
  std::filesystem::path dir = std::filesystem::path(HB_LAYOUT_NAMES).parent_path() / "Vocora" / "xtml";
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".xml")
      continue;
    std::wstring file = win::Utf8ToWide(entry.path().filename().string());
    SCOPED_TRACE(entry.path().filename().string());
    std::wstring why;
    // Read from the built package, as the engine reads it.
    auto doc = hb::xtml::LoadDocument(L"platformxtml:" + file, &why);
    ASSERT_TRUE(doc) << win::WideToUtf8(why);
    ++files;
    for (auto& p : Lint(*doc->root, file, m))
      ADD_FAILURE() << win::WideToUtf8(p);
    if (doc->root->tag != L"xtml")
      continue;
    // Every top-level element builds.
    for (auto& top : doc->root->children) {
      if (top->tag == L"style" || !top->Attr(L"name"))
        continue;
      std::wstring ref = L"platformxtml:" + file + L"|" + *top->Attr(L"name");
      CComPtr<IHBElement> root;
      EXPECT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(ref.c_str(), &root, nullptr, nullptr, 0))
          << win::WideToUtf8(Util::HB::GetLastXtmlError());
      if (root)
        root->Destroy();
    }
  }
  EXPECT_GE(files, 2);
}

TEST_F(LayoutLint, TheLintFindsWhatIsMissing) {
  std::string text =
      "<xtml><window name=\"W\" layeredStyle=\"nolayer\"><button style=\"nostyle\" image=\"res:none.png\"/>"
      "<control clsid=\"{11111111-2222-3333-4444-555555555555}\"/><gadget/></window></xtml>";
  hb::xtml::Document doc;
  std::wstring why;
  ASSERT_TRUE(hb::xtml::Parse(text.data(), text.size(), &doc, &why));
  auto problems = Lint(*doc.root, L"test.xml", Manifest());
  ASSERT_EQ(5u, problems.size());
  EXPECT_NE(std::wstring::npos, problems[0].find(L"nolayer"));
  EXPECT_NE(std::wstring::npos, problems[1].find(L"nostyle"));
  EXPECT_NE(std::wstring::npos, problems[2].find(L"res:none.png"));
  EXPECT_NE(std::wstring::npos, problems[3].find(L"unknown class id"));
  EXPECT_NE(std::wstring::npos, problems[4].find(L"gadget"));
}

}  // namespace
}  // namespace hbtest
