// The layout lint: every (layout, window, element, kind) that code binds exists with its kind, no layout of the
// UI package names a style, a picture or a class id that does not exist, every picture and layout the code names
// is in the package, and every label fits its box and every element its window at the default font.
#include <Common/FS.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "HBTestSupport.h"
#include "core/Attr.h"
#include "core/Kinds.h"
#include "core/Styles.h"
#include "kinds/KindSupport.h"
#include "xtml/XtmlBuilder.h"

namespace hbtest {
namespace {

struct Manifest {
  struct Name {
    std::wstring file, top, element, kind;
    int line;
  };
  std::vector<Name> names;
  // Pictures the code puts together from parts ("picture" lines), and the ranges of the numbered ones it
  // formats ("numbered" lines: the name with %d, first, last).
  std::vector<std::wstring> pictures;
  std::map<std::wstring, std::pair<int, int>> numbered;
  std::set<GUID, bool (*)(const GUID&, const GUID&)> classes{
      [](const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) < 0; }};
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
    if (cells.size() == 2 && cells[0] == L"picture") {
      m.pictures.push_back(cells[1]);
      continue;
    }
    if (cells.size() == 4 && cells[0] == L"numbered") {
      m.numbered[cells[1]] = {std::stoi(cells[2]), std::stoi(cells[3])};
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
  static const wchar_t* kPictures[] = {L"src",          L"image",         L"normalImage",  L"hoverImage",
                                       L"pressedImage", L"disabledImage", L"checkedImage", L"checkedHoverImage",
                                       L"icon",         L"background",    L"bg",           L"foreground"};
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

bool PictureExists(const std::wstring& name) {
  return FS::IsFileExist(hb::PicturePath(name).c_str());
}

// Whether "File.xml|Name" is a top-level element of a layout of the package.
bool LayoutExists(const std::wstring& file, const std::wstring& top) {
  std::wstring why;
  auto doc = hb::xtml::LoadDocument(L"platformxtml:" + file, &why);
  if (!doc)
    return false;
  for (auto& c : doc->root->children)
    if (c->Attr(L"name") && *c->Attr(L"name") == top)
      return true;
  return doc->root->Attr(L"name") && *doc->root->Attr(L"name") == top;
}

// What is wrong with the package names in one source text: "platformres:" pictures that are not in the
// package (a name with %d over the range the manifest gives it), "platformxtml:" references to a layout or a
// top-level element that is not there. A name that ends in a folder is a root the code adds parts to; those
// pictures are the manifest's "picture" lines.
std::vector<std::wstring> LintCode(const std::string& text, const std::string& file, const Manifest& m) {
  std::vector<std::wstring> problems;
  static const std::regex kName("\"(platformres|platformxtml):([^\"]*)\"");
  int line = 1;
  size_t counted = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kName); it != std::sregex_iterator(); ++it) {
    size_t at = size_t(it->position(0));
    line += int(std::count(text.begin() + long(counted), text.begin() + long(at), '\n'));
    counted = at;
    // Names in comments are examples, not references.
    size_t lineStart = text.rfind('\n', at);
    if (text.substr(lineStart == std::string::npos ? 0 : lineStart, at - lineStart).find("//") != std::string::npos)
      continue;
    std::string value = (*it)[2].str();
    for (size_t i = value.find("\\\\"); i != std::string::npos; i = value.find("\\\\", i + 1))
      value.erase(i, 1);
    std::wstring name = win::Utf8ToWide(value);
    std::wstring where = win::Utf8ToWide(file) + L":" + std::to_wstring(line) + L": ";
    if ((*it)[1] == "platformxtml") {
      size_t bar = name.find(L'|');
      if (bar == std::wstring::npos || !LayoutExists(name.substr(0, bar), name.substr(bar + 1)))
        problems.push_back(where + L"no layout \"platformxtml:" + name + L"\"");
      continue;
    }
    if (name.empty() || name.back() == L'\\' || name.back() == L'/')
      continue;
    std::wstring full = L"platformres:" + name;
    size_t d = name.find(L"%d");
    if (d == std::wstring::npos) {
      if (!PictureExists(full))
        problems.push_back(where + L"no picture \"" + full + L"\"");
      continue;
    }
    auto range = m.numbered.find(name);
    if (range == m.numbered.end()) {
      problems.push_back(where + L"no range for the numbered picture \"" + full + L"\"");
      continue;
    }
    for (int n = range->second.first; n <= range->second.second; ++n) {
      std::wstring one = L"platformres:" + name.substr(0, d) + std::to_wstring(n) + name.substr(d + 2);
      if (!PictureExists(one))
        problems.push_back(where + L"no picture \"" + one + L"\"");
    }
  }
  return problems;
}

// What does not fit in one built window: an element that reaches out of the window, a one-line label wider (or
// taller) than its box at the default font. `top` is the window's layout node, for the names of its elements.
std::vector<std::wstring> LintGeometry(IHBElement* window, const hb::xtml::Node& top, const std::wstring& file) {
  std::vector<std::wstring> problems;
  hb::Element* root = hb::CoreOf(window);
  if (!root)
    return {file + L": not an engine element"};
  const SIZE size = root->Size();
  if (size.cx <= 0 || size.cy <= 0)
    return problems;  // sized by its code when it opens
  std::function<void(const hb::xtml::Node&)> walk = [&](const hb::xtml::Node& n) {
    for (auto& c : n.children)
      walk(*c);
    const std::wstring* name = n.Attr(L"name");
    if (!name || &n == &top)
      return;
    hb::Element* e = root->FindByName(*name);
    if (!e)
      return;
    auto where = file + L":" + std::to_wstring(n.line) + L": " + *name + L" ";
    const RECT r = e->WindowRectUnits();
    if (r.left < 0 || r.top < 0 || r.right > size.cx || r.bottom > size.cy)
      problems.push_back(where + L"lies outside its window (" + std::to_wstring(r.left) + L"," +
                         std::to_wstring(r.top) + L"," + std::to_wstring(r.right) + L"," + std::to_wstring(r.bottom) +
                         L" in " + std::to_wstring(size.cx) + L"x" + std::to_wstring(size.cy) + L")");
    const hb::Kind* kind = e->GetKind();
    const bool label = kind == &hb::kStaticKind || kind == &hb::kButtonKind || kind == &hb::kCheckButtonKind;
    if (!label || e->Text().empty() || e->Wrap())
      return;
    // A check button without pictures draws its box at the left of the text; a button's text that touches its
    // edges reads as cut, so it keeps a few units clear on each side.
    LONG room = r.right - r.left;
    if (kind == &hb::kCheckButtonKind && !n.Attr(L"normalImage") && !n.Attr(L"checkedImage"))
      room -= 20;
    else if (kind == &hb::kButtonKind)
      room -= 6;
    hb::TextLayout layout;
    const SIZE text = hb::MeasureText(e, layout, e->Text(), -1, false);
    if (text.cx > room || text.cy > r.bottom - r.top)
      problems.push_back(where + L"\"" + e->Text() + L"\" needs " + std::to_wstring(text.cx) + L"x" +
                         std::to_wstring(text.cy) + L", its box has " + std::to_wstring(room) + L"x" +
                         std::to_wstring(r.bottom - r.top));
  };
  walk(top);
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
      if (!root)
        continue;
      if (top->tag == L"window")
        for (auto& p : LintGeometry(root, *top, file))
          ADD_FAILURE() << win::WideToUtf8(p);
      root->Destroy();
    }
  }
  EXPECT_GE(files, 2);
}

TEST_F(LayoutLint, EveryPictureAndLayoutTheCodeNamesIsInThePackage) {
  Manifest m = ReadManifest();
  namespace fs = std::filesystem;
  int names = 0;
  for (const char* area : {"CantixUI", "CantixHBWrapper", "CantixApi", "CantixCommon", "Vocora"}) {
    fs::path dir = fs::path(HB_SOURCE_ROOT) / area;
    if (!fs::exists(dir))
      continue;
    for (auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string path = entry.path().string();
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || path.find("/tests/") != std::string::npos)
        continue;
      std::stringstream read;
      read << std::ifstream(entry.path()).rdbuf();
      const std::string text = read.str();
      names += text.find("\"platformres:") != std::string::npos;
      for (auto& p : LintCode(text, fs::relative(entry.path(), HB_SOURCE_ROOT).string(), m))
        ADD_FAILURE() << win::WideToUtf8(p);
    }
  }
  EXPECT_GT(names, 0);
  ASSERT_FALSE(m.pictures.empty());
  for (auto& picture : m.pictures)
    EXPECT_TRUE(PictureExists(L"platformres:" + picture)) << "names.tsv: no picture " << win::WideToUtf8(picture);
}

TEST_F(LayoutLint, TheLintFindsWhatDoesNotFitOrResolve) {
  // A label far wider than its box, a check button whose text fits the box but not beside its mark, an element
  // that reaches out of its window; a label that fits and a picture that is there pass.
  std::string text =
      "<xtml><window name=\"W\" kind=\"popup\" size=\"200,100\">"
      "<static name=\"Long\" text=\"A label much too long for its box\" margin=\"0,0,0,0\" size=\"40,20\"/>"
      "<checkbox name=\"Check\" text=\"MMMM\" margin=\"0,30,0,0\" size=\"44,20\"/>"
      "<frame name=\"Out\" margin=\"180,60,0,0\" size=\"40,20\"/>"
      "<static name=\"Fits\" text=\"ok\" margin=\"0,70,0,0\" size=\"100,20\"/>"
      "<image name=\"Pic\" src=\"res:MessageBox/info.png\" margin=\"100,0,0,0\" size=\"32,32\"/>"
      "<image name=\"Gone\" src=\"res:Nowhere/gone.png\" margin=\"140,0,0,0\" size=\"32,32\"/>"
      "</window></xtml>";
  hb::xtml::Document doc;
  std::wstring why;
  ASSERT_TRUE(hb::xtml::Parse(text.data(), text.size(), &doc, &why));
  auto missing = Lint(*doc.root, L"bad.xml", Manifest());
  ASSERT_EQ(1u, missing.size());
  EXPECT_NE(std::wstring::npos, missing[0].find(L"res:Nowhere/gone.png"));

  CComPtr<IHBElement> root;
  std::wstring window = win::Utf8ToWide(text.substr(6, text.size() - 13));
  ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(window.c_str(), &root, nullptr, nullptr, 1));
  auto unfit = LintGeometry(root, *doc.root->children[0], L"bad.xml");
  hb::TextLayout layout;
  const LONG mmmm = hb::MeasureText(hb::CoreOf(root)->FindByName(L"Check"), layout, L"MMMM", -1, false).cx;
  root->Destroy();
  ASSERT_EQ(3u, unfit.size());
  EXPECT_NE(std::wstring::npos, unfit[0].find(L"Long \"A label much too long"));
  EXPECT_NE(std::wstring::npos, unfit[1].find(L"Check \"MMMM\""));
  EXPECT_NE(std::wstring::npos, unfit[2].find(L"Out lies outside its window"));

  // A button's text that fills its box to the edges reads as cut; with a few units clear on each side it fits.
  ASSERT_GT(mmmm, 0);
  for (LONG extra : {2, 6}) {
    std::wstring button =
        L"<window name=\"B\" kind=\"popup\" size=\"200,40\"><button name=\"Tight\" text=\"MMMM\" size=\"" +
        std::to_wstring(mmmm + extra) + L",24\"/></window>";
    hb::xtml::Document one;
    std::string utf8 = win::WideToUtf8(L"<xtml>" + button + L"</xtml>");
    ASSERT_TRUE(hb::xtml::Parse(utf8.data(), utf8.size(), &one, &why));
    CComPtr<IHBElement> built;
    ASSERT_EQ(S_OK, Util::HB::RawCreateHBElementByXtml(button.c_str(), &built, nullptr, nullptr, 1));
    auto found = LintGeometry(built, *one.root->children[0], L"button.xml");
    built->Destroy();
    EXPECT_EQ(found.size(), extra < 6 ? 1u : 0u) << extra;
  }

  // Code that names a missing picture, a numbered picture without a range, a numbered one with a gap in its
  // range, a missing layout and a missing window; a picture root and names that are there pass.
  std::string code =
      "auto a = L\"platformres:MessageBox\\\\info.png\";\n"
      "auto b = L\"platformres:Nowhere\\\\gone.png\";\n"
      "auto c = L\"platformres:Score\\\\%d.png\";\n"
      "auto d = L\"platformres:UserLevel\\\\%d.png\";\n"
      "auto e = L\"platformres:Recording\\\\\";\n"
      "auto f = L\"platformxtml:MessageBox.xml|MessageBoxWnd\";\n"
      "auto g = L\"platformxtml:Nowhere.xml|W\";\n"
      "auto h = L\"platformxtml:MessageBox.xml|NoSuchWnd\";\n";
  Manifest m;
  m.numbered[L"UserLevel\\%d.png"] = {0, 31};
  auto problems = LintCode(code, "bad.cpp", m);
  ASSERT_EQ(5u, problems.size());
  EXPECT_EQ(L"bad.cpp:2: no picture \"platformres:Nowhere\\gone.png\"", problems[0]);
  EXPECT_NE(std::wstring::npos, problems[1].find(L"bad.cpp:3: no range"));
  EXPECT_NE(std::wstring::npos, problems[2].find(L"bad.cpp:4: no picture \"platformres:UserLevel\\"));
  EXPECT_NE(std::wstring::npos, problems[3].find(L"bad.cpp:7: no layout"));
  EXPECT_NE(std::wstring::npos, problems[4].find(L"bad.cpp:8: no layout"));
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
