/*
 * Reads the package's named styles into one shared map and answers lookups from it. FindStyle and
 * StyleNames load the document first if that has not happened, and ResetStyles empties the map so
 * that the next lookup reads it again. A pointer from FindStyle leads into the map and must not be
 * kept across ResetStyles.
 */
#include "core/Styles.h"

#include <map>

#include "xtml/XtmlBuilder.h"

namespace hb {
namespace {

struct Sheet {
  bool loaded = false;
  std::map<std::wstring, Style> styles;
};

Sheet& TheSheet() {
  // Allocated and never freed, so it stays usable during process exit.
  static auto* s = new Sheet();
  return *s;
}

void Load() {
  Sheet& s = TheSheet();
  if (s.loaded)
    return;
  std::wstring error;
  auto doc = xtml::LoadDocument(L"platformxtml:styles.xml", &error);
  if (!doc)
    return;  // no package yet: asked again next time
  s.loaded = true;
  for (auto& node : doc->root->children) {
    const std::wstring* name = node->Attr(L"name");
    if (node->tag != L"style" || !name)
      continue;
    Style style;
    style.name = *name;
    for (auto& a : node->attributes)
      if (a.first != L"name")
        style.attributes.push_back(a);
    // Of two styles with the same name, the later one replaces the earlier.
    s.styles[*name] = std::move(style);
  }
}

}  // namespace

const std::wstring* Style::Find(const std::wstring& attribute) const {
  for (auto& [k, v] : attributes)
    if (k == attribute)
      return &v;
  return nullptr;
}

const Style* FindStyle(const std::wstring& name) {
  Load();
  auto it = TheSheet().styles.find(name);
  return it == TheSheet().styles.end() ? nullptr : &it->second;
}

void ResetStyles() {
  TheSheet().loaded = false;
  TheSheet().styles.clear();
}

std::vector<std::wstring> StyleNames() {
  Load();
  std::vector<std::wstring> names;
  for (auto& [k, v] : TheSheet().styles)
    names.push_back(k);
  return names;
}

}  // namespace hb
