// Layout references to element trees: files read through the platform file system, parsed once per content,
// every node checked before anything is created, then the tree created, initialised and given its attributes
// top down. A failure destroys what was made and leaves a reason.
#include "xtml/XtmlBuilder.h"

#include <Common/Boot.h>
#include <Common/FS.h>
#include <Common/NVData.h>
#include <win/registry.h>
#include <win/text.h>

#include <stdio.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include "core/Attr.h"
#include "core/Element.h"
#include "core/Kinds.h"
#include "core/Styles.h"

namespace hb::xtml {
namespace {

// Allocated once and never freed, so the string is still usable while other statics are being
// destroyed at exit. Docs() and InlineDocs() do the same.
std::wstring& ErrorText() {
  static auto* e = new std::wstring();
  return *e;
}

// The raw bytes are kept next to the tree because they are what LoadDocument compares to decide
// whether the tree still fits the file.
struct CachedDoc {
  std::string bytes;
  std::shared_ptr<const Document> doc;
};
std::map<std::wstring, CachedDoc>& Docs() {
  static auto* d = new std::map<std::wstring, CachedDoc>();
  return *d;
}

// Inline layouts last parsed (list item templates are built from the same text again and again), newest first.
struct InlineDoc {
  std::wstring text;
  std::shared_ptr<const Document> doc;
};
constexpr size_t kInlineDocs = 16;
constexpr size_t kInlineDocMaxChars = 256 * 1024;
std::deque<InlineDoc>& InlineDocs() {
  static auto* d = new std::deque<InlineDoc>();
  return *d;
}

// A linear search that moves a hit to the front, so the back of the deque is the layout unused for
// longest and the one dropped when a seventeenth arrives. A failed parse is not cached: the same
// bad text is parsed again and gives its reason again.
std::shared_ptr<const Document> InlineDocument(std::wstring_view text, std::wstring* error) {
  auto& cache = InlineDocs();
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (std::wstring_view(it->text) == text) {
      // Moved out before the erase, which destroys the slot and invalidates the iterator.
      InlineDoc hit = std::move(*it);
      cache.erase(it);
      cache.push_front(std::move(hit));
      return cache.front().doc;
    }
  std::string bytes = win::WideToUtf8(text);
  auto doc = std::make_shared<Document>();
  if (!Parse(bytes.data(), bytes.size(), doc.get(), error))
    return nullptr;
  // A longer text is still parsed and returned. It is only kept out of the cache, where up to 16
  // texts are held in full.
  if (text.size() <= kInlineDocMaxChars) {
    cache.push_front(InlineDoc{std::wstring(text), doc});
    if (cache.size() > kInlineDocs)
      cache.pop_back();
  }
  return doc;
}

// The size is asked first so that an oversized file is refused before its content is loaded. Parse
// checks the number of bytes really read against the same default limit.
bool ReadAll(const std::wstring& path, std::string* bytes, std::wstring* error) {
  CComPtr<INVFile> file;
  if (FAILED(FS::CreateFileW(path.c_str(), NVFILE_MODE_READ, &file)) || !file) {
    *error = L"cannot open " + path;
    return false;
  }
  ULONGLONG size = 0;
  file->GetSize(&size);
  if (size > Limits().maxBytes) {
    *error = path + L": larger than " + std::to_wstring(Limits().maxBytes) + L" bytes";
    return false;
  }
  CComPtr<INVBuffer> buffer;
  Util::Data::CreateNVBuffer(&buffer);
  if (!buffer || FAILED(file->ReadAll(buffer))) {
    *error = L"cannot read " + path;
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
  return true;
}

// A class id registered for in-process creation (HKCR\CLSID\{...}\InprocServer32).
bool RegisteredClass(REFCLSID clsid) {
  std::wstring key = L"CLSID\\" + win::GuidToString(clsid) + L"\\InprocServer32";
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

// Works on one resolved layout in a fixed order: Check over the nodes first, then Make and Fill,
// which rely on it and do not look at PlanOf's result again. Every node pointer here points into
// the Document held by the caller's Resolved, which must outlive the builder.
struct Builder {
  const Node* top = nullptr;               // the <xtml> element, with the layout's own styles
  std::wstring file;
  // Styles by name. A layout's style hides a package style of the same name completely; the two
  // are not merged.
  std::map<std::wstring, const Node*> localStyles;
  std::wstring error;

  // Keeps the first reason only, since callers further up may fail as a consequence. The text
  // reads like "(inline):3: unknown element <foo>". It returns false so that a caller can return
  // the call itself.
  bool Fail(const Node* n, const std::wstring& why) {
    if (error.empty())
      error = file + (n ? L":" + std::to_wstring(n->line) : L"") + L": " + why;
    return false;
  }

  // The style's attributes (the layout's own first, then the package's).
  bool StyleAttributes(const Node* n, const std::wstring& name,
                       std::vector<std::pair<std::wstring, std::wstring>>* out) {
    // `out` is expected to be empty: a local style is appended to it, while a package style
    // replaces its content. The style's own "name" is left out because it names the style, not the
    // element that uses it.
    auto it = localStyles.find(name);
    if (it != localStyles.end()) {
      for (auto& a : it->second->attributes)
        if (a.first != L"name"sv)
          out->push_back(a);
      return true;
    }
    if (const Style* s = FindStyle(name)) {
      *out = s->attributes;
      return true;
    }
    return Fail(n, L"unknown style \"" + name + L"\"");
  }

  // What to create for a node. A null `kind` means that `clsid` counts.
  struct Plan {
    const Kind* kind = nullptr;  // an engine kind
    GUID clsid{};                // else a class id
  };

  bool PlanOf(const Node* n, bool root, Plan* plan) {
    // A <control> without a clsid is not handled here and goes on to the lookup by tag below.
    if (n->tag == L"control"sv && n->Attr(L"clsid")) {
      GUID id;
      if (!win::ParseGuid(*n->Attr(L"clsid"), &id))
        return Fail(n, L"bad clsid \"" + *n->Attr(L"clsid") + L"\"");
      // A class id that belongs to an engine kind is built as that kind, without the object
      // factory or the registry.
      if (const Kind* k = KindByClsid(id)) {
        plan->kind = k;
      } else {
        PFNNVCREATEOBJECT factory = nullptr;
        CComPtr<INVCore> core;
        if (SUCCEEDED(Util::Core::GetPlatformCore(&core)) && core)
          factory = core->GetCustomObjectFactory();
        // With a custom factory installed, whether it knows the class shows only when it is
        // called, so the check passes here and an unknown class fails later in Make. Without one,
        // the registry has to know the class.
        if (!factory && !RegisteredClass(id))
          return Fail(n, L"class " + win::GuidToString(id) + L" is not registered");
        plan->clsid = id;
      }
      return true;
    }
    if (n->tag == L"window"sv) {
      if (!root)
        return Fail(n, L"a window inside another element");
      // A window without a kind attribute is a "standard" one.
      const std::wstring* kind = n->Attr(L"kind");
      plan->kind = WindowKindByName(kind ? *kind : L"standard");
      if (!plan->kind)
        return Fail(n, L"unknown window kind \"" + *kind + L"\"");
      return true;
    }
    plan->kind = KindByTag(n->tag);
    // Kinds flagged as windows can't be reached by their own tag, only through <window
    // kind="...">, and the dropdown kind is refused as a tag too.
    if (!plan->kind || (plan->kind->flags & kKindWindow) || plan->kind == &kDropdownKind)
      return Fail(n, L"unknown element <" + n->tag + L">");
    return true;
  }

  // Everything that can be known before creating anything.
  bool Check(const Node* n, bool root) {
    // Recurses through the whole subtree, which the reader's depth limit keeps shallow. Nothing is
    // created, so a failure here needs no clean-up.
    Plan plan;
    if (!PlanOf(n, root, &plan))
      return false;
    if (const std::wstring* style = n->Attr(L"style")) {
      // Only whether the style exists matters here; Attributes collects the values again during
      // the build.
      std::vector<std::pair<std::wstring, std::wstring>> ignored;
      if (!StyleAttributes(n, *style, &ignored))
        return false;
    }
    for (auto& c : n->children)
      if (c->tag != L"style"sv && !Check(c.get(), false))
        return false;
    return true;
  }

  using AttrRefs = std::vector<Element::AttributeRef>;

  // The node's style's attributes overridden by its own, as references into the layout (which outlives the
  // build) or into `styleCopy` (a package style's, copied: package styles may change while custom controls run).
  AttrRefs Attributes(const Node* n, std::wstring* styleName,
                      std::vector<std::pair<std::wstring, std::wstring>>* styleCopy) {
    // Style entries come first, then the node's own. With a style of width=10 and color=red on a
    // node with style, color=blue and height=5, the list starts with two entries, color is
    // redirected to blue in place, and height is appended: three entries in all.
    AttrRefs list;
    if (const std::wstring* style = n->Attr(L"style")) {
      auto local = localStyles.find(*style);
      if (local != localStyles.end()) {
        for (auto& a : local->second->attributes)
          if (a.first != L"name"sv)
            list.emplace_back(&a.first, &a.second);
      } else {
        // `styleCopy` is filled completely before pointers into it are taken. Growing it
        // afterwards would leave the list dangling, so the caller keeps it unchanged for as long
        // as it uses the list.
        StyleAttributes(n, *style, styleCopy);
        for (auto& a : *styleCopy)
          list.emplace_back(&a.first, &a.second);
      }
      *styleName = *style;
    }
    // A node's own names are unique (the reader refuses a repeated attribute): only a style's can be overridden.
    const size_t fromStyle = list.size();
    list.reserve(list.size() + n->attributes.size());
    for (auto& attr : n->attributes) {
      const std::wstring& k = attr.first;
      // These are consumed by the builder itself and are not passed on to the element.
      if (k == L"style"sv || k == L"clsid"sv || (n->tag == L"window"sv && k == L"kind"sv))
        continue;
      // Only the style's part is searched; entries appended by this loop lie behind `end`.
      auto end = list.begin() + fromStyle;
      auto it = std::find_if(list.begin(), end, [&](const auto& p) { return *p.first == k; });
      if (it != end)
        it->second = &attr.second;
      else
        list.emplace_back(&attr.first, &attr.second);
    }
    return list;
  }

  static CComPtr<INVData> AsData(const AttrRefs& list) {
    CComPtr<INVData> data;
    Util::Data::CreateNVData(&data);
    if (data)
      for (auto& [k, v] : list)
        data->PutMetadata(k->c_str(), v->c_str());
    return data;
  }

  // Returns null with the reason recorded when creation fails. The element has no parent and no
  // attributes yet; Fill gives it both.
  CComPtr<IHBElement> Make(const Node* n, bool root) {
    Plan plan;
    PlanOf(n, root, &plan);
    CComPtr<IHBElement> el;
    if (plan.kind) {
      CreateElementOfKind(plan.kind, IID_IHBElement, reinterpret_cast<void**>(&el));
    } else {
      CComPtr<INVCore> core;
      PFNNVCREATEOBJECT factory = nullptr;
      if (SUCCEEDED(Util::Core::GetPlatformCore(&core)) && core)
        factory = core->GetCustomObjectFactory();
      // The custom factory gets the first try, and the general creation call follows when there is
      // none or it delivers nothing.
      if (!(factory && factory(plan.clsid, IID_IHBElement, reinterpret_cast<void**>(&el)) && el)) {
        // Drops whatever a failed factory call may have left, because CComPtr's operator& expects
        // an empty pointer.
        el.Release();
        Util::HB::CreateObject(plan.clsid, IID_IHBElement, reinterpret_cast<void**>(&el));
      }
    }
    if (!el)
      Fail(n, L"cannot create <" + n->tag + L">");
    return el;
  }

  // Initialises `el` under `parent`, gives it its attributes and builds its children.
  bool Fill(const Node* n, IHBElement* el, IHBElement* parent, bool create) {
    // The order matters: the element is created under its parent, then gets its attributes, and
    // only then are its children made, as each child is created under it. On failure the children
    // made so far stay in place, and Build or Attach removes them. With `create` false the element
    // exists already and `parent` is not used.
    std::wstring styleName;
    std::vector<std::pair<std::wstring, std::wstring>> styleCopy;
    AttrRefs list = Attributes(n, &styleName, &styleCopy);
    // An engine element that is no window ignores its init data and takes its attributes straight from the
    // list; everything else (windows, custom controls) gets them as data.
    Element* own = CoreOf(el);
    // The direct path is only for an engine element reached through its own interface. If `el` is
    // some other face or the element has an outer object, the attributes go through the
    // interface's LoadAttributes, so that object sees them.
    if (own && own->Face() == el && !(own->GetKind()->flags & kKindWindow) && !own->HasOuter()) {
      if (create && FAILED(el->Create(parent, nullptr)))
        return Fail(n, L"<" + n->tag + L"> refused its parent");
      if (FAILED(own->LoadAttributeRefs(list)))
        return Fail(n, L"<" + n->tag + L"> refused its attributes");
    } else {
      CComPtr<INVData> attrs = AsData(list);
      if (create && FAILED(el->Create(parent, attrs)))
        return Fail(n, L"<" + n->tag + L"> refused its parent");
      if (FAILED(el->LoadAttributes(attrs)))
        return Fail(n, L"<" + n->tag + L"> refused its attributes");
    }
    // Elements without an engine core have nowhere to record the style name and are passed over.
    if (!styleName.empty())
      if (Element* core = CoreOf(el))
        core->SetConfigName(styleName);
    for (auto& c : n->children) {
      if (c->tag == L"style"sv)
        continue;
      CComPtr<IHBElement> child = Make(c.get(), false);
      if (!child || !Fill(c.get(), child, el, true))
        return false;
    }
    return true;
  }
};

// The node named `name` among the top-level elements of a document.
const Node* FindTop(const Document& doc, const std::wstring& name, const Node** top) {
  // A document whose root is not <xtml> is one bare element: it matches an empty name or its own
  // name, and `top` is null, so it has no local styles. Under <xtml> the first matching child
  // wins, and an empty name takes the first child that is no style.
  const Node* root = doc.root.get();
  if (root->tag != L"xtml"sv) {
    *top = nullptr;
    return name.empty() || (root->Attr(L"name") && *root->Attr(L"name") == name) ? root : nullptr;
  }
  *top = root;
  for (auto& c : root->children) {
    if (c->tag == L"style"sv)
      continue;
    const std::wstring* n = c->Attr(L"name");
    if (name.empty() || (n && *n == name))
      return c.get();
  }
  return nullptr;
}

// `node` and `top` point into `doc`. Holding the shared pointer here keeps them valid even if the
// caches are reset or the entry is replaced during a build.
struct Resolved {
  std::shared_ptr<const Document> doc;
  const Node* node = nullptr;
  const Node* top = nullptr;
  std::wstring file;
};

bool Resolve(LPCWSTR reference, LPCWSTR package, int flags, Resolved* r, std::wstring* error) {
  // With bit 0 set the reference is the layout text itself; `package` plays no part and the first
  // element that is no style is taken.
  if (flags & 1) {
    // Inline text is looked up as it is: a layout of list items comes again and again, and can be long.
    auto doc = InlineDocument(reference, error);
    if (!doc)
      return false;
    r->doc = doc;
    r->file = L"(inline)";
    r->node = FindTop(*doc, L"", &r->top);
    if (!r->node)
      return *error = L"(inline): no element", false;
    return true;
  }
  std::wstring ref = reference;
  // Split at the last bar, with both sides required. "F.xml|main" has its bar at 5 and gives
  // "F.xml" and "main"; "F.xml|" is refused because nothing follows the bar.
  size_t bar = ref.rfind(L'|');
  if (bar == std::wstring::npos || bar == 0 || bar + 1 == ref.size())
    return *error = L"\"" + ref + L"\" is no layout reference (file|name)", false;
  // The caller's package goes first, then the core's package string, then "platform".
  std::wstring pkg = package && *package ? package : L"";
  if (pkg.empty()) {
    CComPtr<INVCore> core;
    if (SUCCEEDED(Util::Core::GetPlatformCore(&core)) && core && core->GetPackageString())
      pkg = core->GetPackageString();
    else
      pkg = L"platform";
  }
  std::wstring path = LayoutPath(ref.substr(0, bar), pkg);
  r->doc = LoadDocument(path, error);
  if (!r->doc)
    return false;
  r->file = path;
  std::wstring name = ref.substr(bar + 1);
  r->node = FindTop(*r->doc, name, &r->top);
  if (!r->node)
    return *error = path + L": no element \"" + name + L"\"", false;
  return true;
}

// An empty reason clears the last error without printing anything.
void SetError(const std::wstring& why) {
  ErrorText() = why;
  if (!why.empty())
    fprintf(stderr, "HB: layout: %s\n", win::WideToUtf8(why).c_str());
}

}  // namespace

std::wstring LayoutPath(const std::wstring& file, const std::wstring& package) {
  // A name with a storage prefix ("platformxtml:F.xml") is a path already.
  size_t colon = file.find(L':');
  // The colon has to be at index 2 or later, so a single letter before it does not count as a
  // storage prefix: "C:F.xml" in package "platform" becomes "platformxtml:C:F.xml".
  if (colon != std::wstring::npos && colon >= 2)
    return file;
  return package + L"xtml:" + file;
}

std::shared_ptr<const Document> LoadDocument(const std::wstring& path, std::wstring* error) {
  // The file is read on every call, so a changed file is noticed at once; the cache saves only the
  // parse. If the new content does not parse, the earlier entry stays and is used again once the
  // file has those bytes back.
  std::string bytes;
  if (!ReadAll(path, &bytes, error))
    return nullptr;
  auto it = Docs().find(path);
  if (it != Docs().end() && it->second.bytes == bytes)
    return it->second.doc;
  auto doc = std::make_shared<Document>();
  std::wstring why;
  if (!Parse(bytes.data(), bytes.size(), doc.get(), &why)) {
    *error = path + L": " + why;
    return nullptr;
  }
  Docs()[path] = CachedDoc{std::move(bytes), doc};
  return doc;
}

void ResetDocuments() {
  // Trees still held by a running build live on through their shared pointers.
  Docs().clear();
  InlineDocs().clear();
}

// A reference to the one shared string: the next Build or Attach changes it, so a caller that
// needs the text longer copies it.
const std::wstring& LastError() {
  return ErrorText();
}

HRESULT Build(LPCWSTR reference, IHBElement** out, IHBElement* parent, LPCWSTR package, int flags) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (!reference) {
    SetError(L"no layout reference");
    return E_INVALIDARG;
  }
  Resolved r;
  std::wstring why;
  if (!Resolve(reference, package, flags, &r, &why)) {
    SetError(why);
    return E_FAIL;
  }
  Builder b;
  b.file = r.file;
  // Of two styles with the same name the later one wins.
  if (r.top)
    for (auto& c : r.top->children)
      if (c->tag == L"style"sv && c->Attr(L"name"))
        b.localStyles[*c->Attr(L"name")] = c.get();
  if (!b.Check(r.node, true)) {
    SetError(b.error);
    return E_FAIL;
  }
  CComPtr<IHBElement> root = b.Make(r.node, true);
  // An inline layout is always built without a parent, whatever the caller passed.
  if (!root || !b.Fill(r.node, root, (flags & 1) ? nullptr : parent, true)) {
    // Destroy is called on the root before its last reference here goes, because children may
    // already hang below it.
    if (root)
      root->Destroy();
    SetError(b.error);
    return E_FAIL;
  }
  // A success clears the reason of an earlier failure.
  SetError(L"");
  *out = root.Detach();
  return S_OK;
}

// Fills an element that exists already: the layout node's attributes are applied to it and the
// node's children are built below it. The node's own tag is never used to create anything.
HRESULT Attach(LPCWSTR reference, IHBElement* element, IHBElement* parent, LPCWSTR package, int flags) {
  if (!element || !reference) {
    SetError(L"no layout reference or element");
    return E_INVALIDARG;
  }
  Resolved r;
  std::wstring why;
  if (!Resolve(reference, package, flags, &r, &why)) {
    SetError(why);
    return E_FAIL;
  }
  Builder b;
  b.file = r.file;
  if (r.top)
    for (auto& c : r.top->children)
      if (c->tag == L"style"sv && c->Attr(L"name"))
        b.localStyles[*c->Attr(L"name")] = c.get();
  // Only the children are checked, since they are all that will be created.
  for (auto& c : r.node->children)
    if (c->tag != L"style"sv && !b.Check(c.get(), false)) {
      SetError(b.error);
      return E_FAIL;
    }
  CComPtr<IHBElement> current;
  // An element that already has a parent stays where it is.
  if (parent && element->get_Parent(&current) != S_OK)
    parent->InsertChild(element, -1);
  // Children present before the layout is applied are not the layout's, and the clean-up below
  // leaves them alone.
  LONG before = 0;
  element->get_ChildCount(&before);
  if (!b.Fill(r.node, element, nullptr, false)) {
    // The children made so far go again.
    LONG now = 0;
    element->get_ChildCount(&now);
    // From the last child backwards, so that removing one does not shift those still to be
    // visited. With 2 children before and 5 now, indexes 4, 3 and 2 are destroyed, and 0 and 1
    // stay.
    while (now-- > before) {
      CComPtr<IHBElement> child;
      if (element->GetChild(now, &child) == S_OK)
        child->Destroy();
    }
    SetError(b.error);
    return E_FAIL;
  }
  SetError(L"");
  return S_OK;
}

}  // namespace hb::xtml
