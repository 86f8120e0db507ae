/*
 * Maps layout tags, window names and class ids to the engine's kinds and creates objects from
 * them. One list of kinds feeds both the tag index and the class table, so a kind added there
 * becomes reachable by class id and, unless it is a window kind, by its tag. The tables are built
 * on first use and kept from then on. Creation ends in the create function stored with the kind or
 * class.
 */
#include "core/Kinds.h"

#include <unordered_map>

#include "core/Attr.h"
#include "objects/Objects.h"

namespace hb {
namespace {

const std::vector<const Kind*>& AllKinds() {
  static const std::vector<const Kind*> kinds = {
      &kFrameKind,       &kControlKind,     &kStandardWinKind, &kPopupWinKind,      &kFloatingWinKind,
      &kHostWinKind,     &kMenuKind,        &kMenuItemKind,    &kBubbleTipKind,     &kButtonKind,
      &kCheckButtonKind, &kRadioGroupKind,  &kComboBoxKind,    &kEditKind,          &kHotKeyKind,
      &kImageKind,       &kProgressKind,    &kSliderKind,      &kStaticKind,        &kRichStaticKind,
      &kLinkContainerKind, &kStackKind,     &kScrollBarKind,   &kListViewKind,      &kHeaderKind,
      &kFlashKind,       &kAnimationKind,   &kWebCtrlKind,
  };
  return kinds;
}

// Tags besides the kinds' own.
struct Alias {
  const wchar_t* tag;
  const Kind* kind;
};
const std::vector<Alias>& Aliases() {
  static const std::vector<Alias> aliases = {
      {L"richedit", &kEditKind},      {L"combobox2", &kComboBoxKind}, {L"check", &kCheckButtonKind},
      {L"richstaticex", &kRichStaticKind}, {L"imagestatic", &kImageKind},
  };
  return aliases;
}

}  // namespace

const Kind* KindByTag(std::wstring_view tag) {
  // Every tag a layout may use, looked up once per node of every layout built: the kinds' own tags (no window
  // kinds) first, then the other names, the first of a name winning.
  static const auto* index = [] {
    // Never freed, so lookups stay valid until the process ends. The keys are views, so the tag
    // texts must live as long.
    auto* m = new std::unordered_map<std::wstring_view, const Kind*>();
    for (const Kind* k : AllKinds())
      if (!(k->flags & kKindWindow))
        m->emplace(k->tag, k);
    for (auto& a : Aliases())
      m->emplace(a.tag, a.kind);
    // Added by name because the loop above leaves out window kinds; emplace changes nothing if the
    // tag is already there.
    m->emplace(L"menu", &kMenuKind);
    m->emplace(L"bubbletip", &kBubbleTipKind);
    return m;
  }();
  // The match is case-sensitive, unlike WindowKindByName: "Menu" finds nothing here.
  auto it = index->find(tag);
  return it == index->end() ? nullptr : it->second;
}

const Kind* KindByClsid(REFCLSID clsid) {
  for (const Kind* k : AllKinds())
    if (k->clsid == clsid)
      return k;
  return nullptr;
}

const Kind* WindowKindByName(std::wstring_view name) {
  if (EqualsNoCase(name, L"standard"))
    return &kStandardWinKind;
  if (EqualsNoCase(name, L"popup"))
    return &kPopupWinKind;
  if (EqualsNoCase(name, L"floating"))
    return &kFloatingWinKind;
  return nullptr;
}

const std::vector<ClassEntry>& BuiltinClasses() {
  static const std::vector<ClassEntry> classes = [] {
    std::vector<ClassEntry> v;
    for (const Kind* k : AllKinds())
      v.push_back(ClassEntry{k->clsid, k->create});
    // The drawing objects use their interface ids as class ids, so CreateBuiltin finds a font
    // under IID_IHBFont.
    v.push_back(ClassEntry{IID_IHBTexture, CreateTextureObject});
    v.push_back(ClassEntry{IID_IHBSolidBrush, CreateSolidBrushObject});
    v.push_back(ClassEntry{IID_IHBFont, CreateFontObject});
    v.push_back(ClassEntry{IID_IHBFontString, CreateFontStringObject});
    v.push_back(ClassEntry{CLSID_HBData, CreateDataObject});
    return v;
  }();
  return classes;
}

HRESULT CreateBuiltin(REFCLSID clsid, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // Once a class matches, its own error is returned; REGDB_E_CLASSNOTREG means that no entry had
  // the id.
  for (auto& c : BuiltinClasses())
    if (c.clsid == clsid)
      return c.create(iid, object);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CreateElementOfKind(const Kind* kind, REFIID iid, void** object) {
  if (!kind || !object)
    return E_POINTER;
  return kind->create(iid, object);
}

}  // namespace hb
