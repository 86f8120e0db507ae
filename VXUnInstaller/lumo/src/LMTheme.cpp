/*
 * Turns a parsed skin into named control entries, and uses them to create controls and hand them
 * their images. A load sets the mode first, then ParseSkin stores Control elements as entries
 * whose attribute sets hold image keys. ApplyToControl finds the entry by control name, preloads
 * its images and calls the applier for its skin class, which fetches them through
 * FindAttributeImage from the current provider. Images are cached by key in the provider and
 * handed out as plain pointers; the menu images go to globals instead of a control.
 */
#include "lumo/LMTheme.h"

#include <win/module.h>
#include <win/resource.h>
#include <win/text.h>

#include <cwchar>
#include <cwctype>

#include "lumo/LMButton.h"
#include "lumo/LMFrame.h"
#include "lumo/LMLabel.h"
#include "lumo/LMMemStream.h"

namespace lumo {

CThemeProviderDefault* g_pCurrentThemeProvider = nullptr;
LMMenuSelectImages g_MenuSelectImages;
LMMenuFrameImages g_MenuFrameImages;
LMMenuCheckImages g_MenuCheckImages;

namespace {

bool SameWithoutCase(const std::wstring& a, const wchar_t* b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The nine-digit limit keeps the value at or below 999999999, which fits a 32-bit long and UINT.
bool IsPlainDecimal(const std::wstring& s) {
  if (s.empty() || s.size() > 9) return false;
  for (wchar_t c : s)
    if (c < L'0' || c > L'9') return false;
  return true;
}

// A skin file's value: relative, no ".." component, no NUL ("\" is a separator).
bool IsSafeRelative(const std::wstring& value) {
  if (value.empty() || value[0] == L'/' || value.find(L'\0') != std::wstring::npos) return false;
  size_t start = 0;
  // Whole components are compared, so "a..b" passes while "a/../b" is refused at its second
  // component.
  while (start <= value.size()) {
    size_t end = value.find(L'/', start);
    if (end == std::wstring::npos) end = value.size();
    if (value.compare(start, end - start, L"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

const SkinAttributeSet* FirstSet(const SkinControlEntry& entry) {
  return entry.attributeSets.empty() ? nullptr : &entry.attributeSets.front();
}

// Writes all count slots of out: a null name or a missing attribute gives a null pointer, so
// callers need not clear their arrays first.
void ReadImages(const SkinAttributeSet* pSet, const wchar_t* const* names, size_t count, LMImage** out) {
  for (size_t i = 0; i < count; ++i) out[i] = names[i] ? FindAttributeImage(names[i], pSet) : nullptr;
}

void ApplyImageBox(CThemeProviderDefault*, CLMControl* pControl, const SkinControlEntry& entry) {
  auto* box = dynamic_cast<CLMPictureBox*>(pControl);
  if (!box || !pControl->Data()->nSkinned) return;
  box->SetImage(FindAttributeImage(L"image", FirstSet(entry)));
}

void ApplyImageButton(CThemeProviderDefault*, CLMControl* pControl, const SkinControlEntry& entry) {
  auto* button = dynamic_cast<CLMButton*>(pControl);
  if (!button || !pControl->Data()->nSkinned) return;
  LMImage* images[5];
  int margins[4];
  ReadButtonImages(FirstSet(entry), images, margins);
  button->SetFiveImages(images, margins);
}

void ApplyCommonButton(CThemeProviderDefault*, CLMControl* pControl, const SkinControlEntry& entry) {
  auto* button = dynamic_cast<CLMButton*>(pControl);
  if (!button || !pControl->Data()->nSkinned) return;
  LMImage* images[15];
  ReadSliceButtonImages(FirstSet(entry), images);
  button->SetSliceImages(images);
}

void ApplyDoubleStatus(CThemeProviderDefault*, CLMControl* pControl, const SkinControlEntry& entry) {
  auto* button = dynamic_cast<CLMDoubleStatusBtn*>(pControl);
  if (!button || !pControl->Data()->nSkinned) return;
  LMImage* images[8];
  ReadDoubleStatusImages(FirstSet(entry), images);
  button->SetImages(images);
}

void ApplyNormalFrame(CThemeProviderDefault* pProvider, CLMControl* pControl, const SkinControlEntry& entry) {
  auto* frame = dynamic_cast<CLMFrame*>(pControl);
  if (!frame || !pControl->Data()->nSkinned) return;
  LMImage* images[8];
  ReadFrameBorderImages(FirstSet(entry), images);
  frame->SetBorderImages(images);
  frame->SetBackgroundColor(pProvider->FrameBackgroundColor());
}

// Fills the global menu image tables; the control serves only for the nSkinned check. The bSet
// flags are set even when some images came back null, so users of the tables must expect null
// slots.
void ApplyMenu(CThemeProviderDefault*, CLMControl* pControl, const SkinControlEntry& entry) {
  if (!pControl->Data()->nSkinned) return;
  const SkinAttributeSet* set = FirstSet(entry);
  static const wchar_t* const select[] = {L"select_left", L"select_center", L"select_right"};
  static const wchar_t* const frame[] = {L"left_top",       L"center_top",       L"right_top",
                                         L"left_center",    L"center_center",    L"right_center",
                                         L"left_bottom",    L"center_bottom",    L"right_bottom",
                                         L"arrow_left_top", L"arrow_center_top", L"arrow_right_top"};
  static const wchar_t* const check[] = {L"checked_normal", L"checked_hover"};
  ReadImages(set, select, 3, g_MenuSelectImages.images);
  g_MenuSelectImages.bSet = 1;
  ReadImages(set, frame, 12, g_MenuFrameImages.images);
  g_MenuFrameImages.bSet = 1;
  ReadImages(set, check, 2, g_MenuCheckImages.images);
  g_MenuCheckImages.bSet = 1;
}

const std::map<std::wstring, SkinApplier>& Appliers() {
  // The appliers of the other skin classes join this table with their controls.
  static const std::map<std::wstring, SkinApplier> table = {
      {L"ImageBox", ApplyImageBox},
      {L"ImageButton", ApplyImageButton},
      {L"CommonButton", ApplyCommonButton},
      {L"DoubleStatusImageButton", ApplyDoubleStatus},
      {L"NormalFrame", ApplyNormalFrame},
      {L"Menu", ApplyMenu},
  };
  return table;
}

// Turns an element's attributes into image keys. A resource skin keeps the value, such as "130",
// as it is; a file skin with folder "skins/blue" turns "img\a.png" into "skins/blue/img/a.png",
// the form GetImageByKey checks against the folder.
SkinAttributeSet BuildSet(const SkinXmlNode& element, bool resourceMode, const std::wstring& folder) {
  SkinAttributeSet set;
  for (const auto& [key, value] : element.attributes) {
    if (SameWithoutCase(key, L"name") || SameWithoutCase(key, L"class")) continue;
    if (resourceMode) {
      set.emplace(key, value);
    } else {
      std::wstring relative = value;
      for (wchar_t& c : relative)
        if (c == L'\\') c = L'/';
      set.emplace(key, folder + L"/" + relative);
    }
  }
  return set;
}

}  // namespace

void ReadButtonImages(const SkinAttributeSet* pSet, LMImage* images[5], int margins[4]) {
  static const wchar_t* const names[] = {L"default", L"disable", L"hover", L"normal", L"pressed"};
  ReadImages(pSet, names, 5, images);
  for (int i = 0; i < 4; ++i) margins[i] = 1;
}

// Five states of three pieces each: the slot is state * 3 + piece, so hover_c is 2 * 3 + 1 = 7.
void ReadSliceButtonImages(const SkinAttributeSet* pSet, LMImage* images[15]) {
  static const wchar_t* const names[] = {L"default_l", L"default_c", L"default_r", L"disable_l", L"disable_c",
                                         L"disable_r", L"hover_l",   L"hover_c",   L"hover_r",   L"normal_l",
                                         L"normal_c",  L"normal_r",  L"pressed_l", L"pressed_c", L"pressed_r"};
  ReadImages(pSet, names, 15, images);
}

// The first status fills slots 0 to 3 and the second 4 to 7, in the same order, so pressed2 lands
// in 4 + 2 = 6.
void ReadDoubleStatusImages(const SkinAttributeSet* pSet, LMImage* images[8]) {
  static const wchar_t* const names[] = {L"normal1", L"hover1", L"pressed1", L"disable1",
                                         L"normal2", L"hover2", L"pressed2", L"disable2"};
  ReadImages(pSet, names, 8, images);
}

// The border has no middle piece, so the slots run past it: right_center is 4, where the menu's
// frame table has center_center.
void ReadFrameBorderImages(const SkinAttributeSet* pSet, LMImage* images[8]) {
  static const wchar_t* const names[] = {L"left_top",    L"center_top",  L"right_top",     L"left_center",
                                         L"right_center", L"left_bottom", L"center_bottom", L"right_bottom"};
  ReadImages(pSet, names, 8, images);
}

LMImage* FindAttributeImage(const wchar_t* pszName, const SkinAttributeSet* pSet) {
  if (!pSet || !pszName || !g_pCurrentThemeProvider) return nullptr;
  auto it = pSet->find(pszName);
  if (it == pSet->end() || it->second.empty()) return nullptr;
  return g_pCurrentThemeProvider->GetImageByKey(it->second);
}

CThemeManager& CThemeManager::Instance() {
  static CThemeManager manager;
  return manager;
}

CThemeProviderDefault::CThemeProviderDefault() { g_pCurrentThemeProvider = this; }

// Only the current provider clears the pointer, so destroying an older one leaves a newer one in
// use.
CThemeProviderDefault::~CThemeProviderDefault() {
  if (g_pCurrentThemeProvider == this) g_pCurrentThemeProvider = nullptr;
}

int CThemeProviderDefault::LoadSkinResource(UINT nResourceId) {
  // Must be set before ParseSkin, since BuildSet chooses by it between keeping a value as an id
  // and joining it to the folder.
  m_bResourceMode = 1;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(nResourceId), L"SKINXML");
  if (!info) return 0;
  HGLOBAL handle = LoadResource(module, info);
  const void* bytes = handle ? LockResource(handle) : nullptr;
  if (!bytes) return 0;
  LMMemStream stream(1024);
  UINT size = SizeofResource(module, info);
  if (stream.Write(bytes, size) != size) return 0;
  std::string text(stream.GetSize(), '\0');
  text.resize(stream.Read(text.data(), UINT(text.size())));
  if (text.size() > 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.find('\0') != std::string::npos) return 0;
  SkinXmlDocument document;
  if (!ParseSkinText(&document, text.c_str())) return 0;
  return ParseSkin(document);
}

// The folder is brought into one form before any key is built from it. Separators become "/" and
// trailing ones go, so "skins\blue\" becomes "skins/blue" and the "/" added later is the only one
// at the join.
int CThemeProviderDefault::LoadSkinFile(const wchar_t* pszFolder, const wchar_t* pszFile) {
  m_bResourceMode = 0;
  m_folder = pszFolder ? pszFolder : L"";
  for (wchar_t& c : m_folder)
    if (c == L'\\') c = L'/';
  while (m_folder.size() > 1 && m_folder.back() == L'/') m_folder.pop_back();
  m_file = pszFile ? pszFile : L"";
  SkinXmlDocument document;
  if (!ConvertSkinFileEncoding(&document, m_file.c_str())) return 0;
  // Reached only after the file was read and parsed, so a failure there leaves the previous
  // entries in place.
  m_entries.clear();
  return ParseSkin(document);
}

// Expects a root element holding Controls, and fails without them. Control elements lacking a
// class or name are skipped, not treated as errors, so a result of 1 does not mean that an entry
// was stored.
int CThemeProviderDefault::ParseSkin(const SkinXmlDocument& document) {
  const SkinXmlNode* root = document.Root().FirstChild(L"root");
  const SkinXmlNode* controls = root ? root->FirstChild(L"Controls") : nullptr;
  if (!controls) return 0;
  for (const auto& element : controls->children) {
    if (element->name != L"Control") continue;
    const std::wstring* cls = element->Attribute(L"class");
    const std::wstring* name = element->Attribute(L"name");
    if (!cls || !name) continue;
    SkinControlEntry entry{*name, *cls, {}};
    SkinAttributeSet own = BuildSet(*element, m_bResourceMode != 0, m_folder);
    // Order matters, because FirstSet and GetNamedImage use only the front set: the element's own
    // attributes if there are any besides name and class, otherwise its first Image child.
    if (!own.empty()) entry.attributeSets.push_back(std::move(own));
    for (const auto& child : element->children)
      if (child->name == L"Image") entry.attributeSets.push_back(BuildSet(*child, m_bResourceMode != 0, m_folder));
    m_entries.emplace(entry.name, std::move(entry));
  }
  return 1;
}

// The returned pointers are ignored: the calls serve to fill m_images ahead of the applier's
// lookups.
void CThemeProviderDefault::PreloadEntryImages(const SkinControlEntry& entry) {
  for (const auto& set : entry.attributeSets)
    for (const auto& [key, value] : set) {
      if (m_bResourceMode)
        GetImage(UINT(std::wcstol(value.c_str(), nullptr, 10)));
      else
        GetImageByKey(value);
    }
}

// Returns 0 when the control has no entry or its class no applier, and 1 once an applier has run,
// even if that applier changed nothing.
int CThemeProviderDefault::ApplyToControl(CLMControl* pControl) {
  if (!pControl) return 0;
  auto entry = m_entries.find(pControl->m_szName);
  if (entry == m_entries.end()) return 0;
  const auto& appliers = Appliers();
  auto applier = appliers.find(entry->second.skinClass);
  if (applier == appliers.end()) return 0;
  PreloadEntryImages(entry->second);
  applier->second(this, pControl, entry->second);
  return 1;
}

CLMControl* NewPictureBox() {
  auto* box = new CLMPictureBox();
  box->Record().nDrawMode = 3;
  box->Invalidate(&box->Data()->rc, 0);
  return box;
}

CLMControl* NewButton() { return new CLMButton(); }

CLMControl* NewDoubleStatusBtn() { return new CLMDoubleStatusBtn(); }

namespace {

// Not the same set as in Appliers: Label can be created but has no applier, while NormalFrame and
// Menu have an applier but cannot be created here.
const std::map<std::wstring, ControlCreator>& Creators() {
  // The creators of the other skin classes join this table with their controls.
  static const std::map<std::wstring, ControlCreator> table = {
      {L"ImageBox", NewPictureBox},
      {L"ImageButton", NewButton},
      {L"CommonButton", NewButton},
      {L"DoubleStatusImageButton", NewDoubleStatusBtn},
      {L"Label", NewLabel},
  };
  return table;
}

// Names longer than the field are cut to 63 characters.
void CopyName(wchar_t (&field)[64], const wchar_t* text) {
  size_t n = text ? std::wcslen(text) : 0;
  if (n > 63) n = 63;
  if (n) std::wmemcpy(field, text, n);
  field[n] = L'\0';
}

}  // namespace

// Returns null for an unknown class. The name copied into the control is the key by which
// ApplyToControl finds its skin entry, and a name that matches none is not an error here.
CLMControl* CThemeProviderDefault::CreateControl(const wchar_t* pszName, const wchar_t* pszClass) {
  if (!pszClass) return nullptr;
  const auto& creators = Creators();
  auto creator = creators.find(pszClass);
  if (creator == creators.end()) return nullptr;
  CLMControl* control = creator->second();
  if (!control) return nullptr;
  CopyName(control->m_szName, pszName);
  CopyName(control->m_szClassName, pszClass);
  control->ApplyTheme(this, 0);
  control->Data()->nSkinned = 1;
  return control;
}

CLMControl* CThemeProviderDefault::CreateNamedControl(const wchar_t* pszName) {
  if (!pszName) return nullptr;
  auto entry = m_entries.find(pszName);
  if (entry == m_entries.end()) return nullptr;
  return CreateControl(pszName, entry->second.skinClass.c_str());
}

LMImage* CThemeProviderDefault::GetNamedImage(const wchar_t* pszName) {
  if (!pszName) return nullptr;
  auto entry = m_entries.find(pszName);
  if (entry == m_entries.end() || entry->second.attributeSets.empty()) return nullptr;
  const SkinAttributeSet& set = entry->second.attributeSets.front();
  auto it = set.find(L"image");
  if (it == set.end() || it->second.empty()) return nullptr;
  return GetImageByKey(it->second);
}

LMImage* CThemeProviderDefault::GetImage(UINT nId) {
  // The number's decimal text is the cache key, so an attribute "130" and GetImage(130) share one
  // image. An attribute "0130" misses in GetImageByKey but then comes here and finds "130".
  std::wstring key = std::to_wstring(int(nId));
  auto cached = m_images.find(key);
  if (cached != m_images.end()) return cached->second.get();
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(nId), L"PNG");
  if (!info) return nullptr;
  HGLOBAL handle = LoadResource(module, info);
  const void* bytes = handle ? LockResource(handle) : nullptr;
  if (!bytes) return nullptr;
  LMMemStream stream(1024);
  stream.Write(bytes, SizeofResource(module, info));
  auto image = LoadImageFromStream(&stream);
  // Taken before the move, which empties image. The cache keeps the image, so the pointer lasts no
  // longer than its cache entry.
  LMImage* raw = image.get();
  m_images.emplace(key, std::move(image));
  return raw;
}

LMImage* CThemeProviderDefault::GetImageByKey(const std::wstring& key) {
  auto cached = m_images.find(key);
  if (cached != m_images.end()) return cached->second.get();
  if (m_bResourceMode) {
    // Nothing is read from files for the embedded skin.
    return IsPlainDecimal(key) ? GetImage(UINT(std::wcstol(key.c_str(), nullptr, 10))) : nullptr;
  }
  std::wstring prefix = m_folder + L"/";
  // The key must start with the skin folder and the rest must pass IsSafeRelative. With folder
  // "skins/blue", "skins/blue/a.png" is checked as "a.png", while "skins/blue/../a.png" is refused
  // for its ".." component.
  if (key.compare(0, prefix.size(), prefix) != 0 || !IsSafeRelative(key.substr(prefix.size()))) return nullptr;
  auto image = LoadImageFromFile(key.c_str());
  LMImage* raw = image.get();
  // A null result is cached as well, so a file that failed to load is not tried again.
  m_images.emplace(key, std::move(image));
  return raw;
}

}  // namespace lumo
