/*
 * Edits, copies, deletes and serialises the tag tree. Printing builds the text of one tag and
 * caches it in that tag alone; the setters call Changed, which empties the caches from the edited
 * tag up to the root. A process-wide count of cached texts lets that walk stop early, so caches
 * must be filled and emptied through SetCache and ClearCache. A tag's parent pointer and its
 * parent's list have to agree, which Detach relies on. Walks over a sub-tree use a work list on
 * the heap instead of recursion.
 */
#include "XMLTag.h"

#include <orbXML/orbXML.h>
#include <string.h>

#include <algorithm>
#include <atomic>

namespace orbxml {
namespace {

// How many tags hold a cached text: while none does, a change need not walk up to the root, so building a
// deep tree one tag at a time stays linear.
std::atomic<long> g_cachedTags{0};

// Expects a tag without a cached text, as both callers have: a fresh copy, or a tag just found
// empty. An empty text is not counted.
void SetCache(XMLTag* tag, std::string text) {
  if (tag->cached.empty() && !text.empty())
    ++g_cachedTags;
  tag->cached = std::move(text);
}

void ClearCache(XMLTag* tag) {
  if (!tag->cached.empty()) {
    --g_cachedTags;
    tag->cached.clear();
    // Gives the memory back, since the text of a large tree can be as big as its document.
    tag->cached.shrink_to_fit();
  }
}

// Serves values and attributes alike, so both quote characters are replaced in either. Going byte
// by byte is fine for UTF-8: the bytes of a multi-byte character never equal one of these five.
void AppendEscaped(std::string* out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '\'':
        *out += "&apos;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      default:
        *out += c;
    }
  }
}

// Leaves out the closing bracket, because Build decides between "/>" and ">".
void AppendOpen(std::string* out, const XMLTag* tag) {
  *out += '<';
  *out += tag->name;
  for (const auto& [name, value] : tag->attributes) {
    *out += ' ';
    *out += name;
    *out += "=\"";
    AppendEscaped(out, value);
    *out += '"';
  }
}

// Walks depth first with a stack of its own. For a tag a with value "hithere" and a sub-tag b, it
// writes "<a>hithere", then "<b/>", then "</a>": the value comes before the sub-tags, wherever the
// text stood in the parsed document.
std::string Build(const XMLTag* root) {
  std::string out;
  struct Step {
    const XMLTag* tag;
    // Index of the sub-tag to write next; once it reaches the count, the end tag is due.
    size_t next;
  };
  std::vector<Step> stack;
  auto open = [&](const XMLTag* tag) {
    AppendOpen(&out, tag);
    if (tag->value.empty() && tag->subTags.empty()) {
      out += "/>";
      return;
    }
    out += '>';
    AppendEscaped(&out, tag->value);
    // Only a tag that needs an end tag gets on the stack.
    stack.push_back({tag, 0});
  };
  open(root);
  while (!stack.empty()) {
    Step& step = stack.back();
    if (step.next < step.tag->subTags.size()) {
      const XMLTag* child = step.tag->subTags[step.next++];
      open(child);  // may grow the stack: `step` is not used after this
      continue;
    }
    out += "</";
    out += step.tag->name;
    out += '>';
    stack.pop_back();
  }
  return out;
}

// Each pair on the work list is a source tag and its copy whose sub-tags are still to be made.
// Pairs are taken from the back, yet siblings keep their order, as the whole list of a tag is
// copied before any of them is popped. The top copy has no parent, even when the source has one.
XMLTag* Clone(const XMLTag* root) {
  auto copy = [](const XMLTag* from) {
    auto* to = new XMLTag;
    to->value = from->value;
    to->name = from->name;
    // Goes through SetCache so that the copy's text is counted too.
    SetCache(to, from->cached);
    to->attributes = from->attributes;
    return to;
  };
  XMLTag* top = copy(root);
  std::vector<std::pair<const XMLTag*, XMLTag*>> work{{root, top}};
  while (!work.empty()) {
    // Taken by value, because pop_back destroys the pair.
    auto [from, to] = work.back();
    work.pop_back();
    to->subTags.reserve(from->subTags.size());
    for (const XMLTag* child : from->subTags) {
      XMLTag* c = copy(child);
      c->parent = to;
      to->subTags.push_back(c);
      work.emplace_back(child, c);
    }
  }
  return top;
}

bool Empty(const char* text) { return !text || !*text; }

// Takes the tag out of its parent's list (the parent and its ancestors are changed).
void Detach(XMLTag* tag) {
  XMLTag* parent = tag->parent;
  if (!parent)
    return;
  auto& list = parent->subTags;
  // Relies on the tag being in the list: erasing the end iterator would be undefined.
  list.erase(std::find(list.begin(), list.end(), tag));
  tag->parent = nullptr;
  // The detached tag keeps its own cached text, which covers only its own sub-tree.
  Changed(parent);
}

}  // namespace

// Does not stop at a tag without a cached text: printing the root caches nothing in the tags below
// it, so an ancestor may still hold one. The count covers all trees, so a text cached in another
// tree also keeps the walk going.
void Changed(XMLTag* tag) {
  for (; tag && g_cachedTags.load(std::memory_order_relaxed) > 0; tag = tag->parent)
    ClearCache(tag);
}

void DeleteTree(XMLTag* root) {
  if (!root)
    return;
  std::vector<XMLTag*> work{root};
  while (!work.empty()) {
    XMLTag* tag = work.back();
    work.pop_back();
    // The sub-tags have to be noted before the delete, which destroys the list.
    work.insert(work.end(), tag->subTags.begin(), tag->subTags.end());
    // Keeps the count right; a tag deleted with its text still counted would make later walks run
    // to the root for good.
    ClearCache(tag);
    delete tag;
  }
}

}  // namespace orbxml

using orbxml::Changed;

extern "C" {

const char* orbXMLToString(XMLTag* tag) {
  if (!tag)
    return nullptr;
  // Empty can stand for "not built", since a built text has at least its brackets.
  if (tag->cached.empty())
    orbxml::SetCache(tag, orbxml::Build(tag));
  return tag->cached.c_str();
}

XMLTag* orbCloneXMLTag(XMLTag* tag) { return tag ? orbxml::Clone(tag) : nullptr; }

XMLTag* orbCreateXMLTag(const char* name) {
  if (orbxml::Empty(name))
    return nullptr;
  auto* tag = new XMLTag;
  tag->name = name;
  return tag;
}

void orbDeleteXMLTag(XMLTag* tag) {
  if (!tag)
    return;
  orbxml::Detach(tag);
  orbxml::DeleteTree(tag);
}

const char* orbGetXMLTagName(XMLTag* tag) { return tag ? tag->name.c_str() : nullptr; }
const char* orbGetXMLTagValue(XMLTag* tag) { return tag ? tag->value.c_str() : nullptr; }

int orbSetXMLTagValue(XMLTag* tag, const char* text) {
  if (!tag)
    return 0;
  Changed(tag);
  // Stored as given; escaping happens only when the tag is printed.
  tag->value = text ? text : "";
  return 1;
}

XMLTag* orbGetXMLTagParentTag(XMLTag* tag) { return tag ? tag->parent : nullptr; }

int orbGetXMLTagSubTagCount(XMLTag* tag) { return tag ? static_cast<int>(tag->subTags.size()) : 0; }

XMLTag* orbGetXMLTagSubTag(XMLTag* tag, unsigned int index, int take) {
  if (!tag || index >= tag->subTags.size())
    return nullptr;
  XMLTag* sub = tag->subTags[index];
  if (take) {
    // The parent's cached text is left as it was.
    tag->subTags.erase(tag->subTags.begin() + index);
    // Makes it a root, so deleting it later does not search the old parent's list.
    sub->parent = nullptr;
  }
  return sub;
}

// Moves the sub-tag here from any former parent. On null nothing was moved, and a refused sub-tag
// still belongs to whoever held it.
XMLTag* orbAddXMLTagSubTag(XMLTag* tag, unsigned int index, XMLTag* sub) {
  if (!tag)
    return nullptr;
  Changed(tag);
  if (!sub)
    return nullptr;
  // The index is ignored here: the sub-tag keeps its place.
  if (sub->parent == tag)
    return sub;
  // Only a tag with sub-tags can be an ancestor: adding fresh leaves down a deep chain stays linear.
  if (sub == tag)
    return nullptr;
  if (!sub->subTags.empty()) {
    // With a > b > c, adding a to c climbs from b to a and refuses, as the tree would otherwise
    // become a loop.
    for (XMLTag* up = tag->parent; up; up = up->parent) {
      if (up == sub)
        return nullptr;
    }
  }
  orbxml::Detach(sub);
  // An index past the end appends.
  size_t at = std::min<size_t>(index, tag->subTags.size());
  tag->subTags.insert(tag->subTags.begin() + at, sub);
  sub->parent = tag;
  return sub;
}

int orbDelXMLTagSubTag(XMLTag* tag, XMLTag* sub) {
  if (!tag)
    return 0;
  Changed(tag);
  if (!sub || sub->parent != tag)
    return 0;
  orbDeleteXMLTag(sub);
  return 1;
}

int orbClearXMLTagSubTag(XMLTag* tag) {
  if (!tag)
    return 0;
  Changed(tag);
  for (XMLTag* sub : tag->subTags) {
    sub->parent = nullptr;
    // Not orbDeleteXMLTag: its Detach would erase from the list this loop is walking.
    orbxml::DeleteTree(sub);
  }
  tag->subTags.clear();
  return 1;
}

const char* orbGetXMLTagAttr(XMLTag* tag, const char* name) {
  if (!tag || !name)
    return nullptr;
  // Names may repeat after orbAddXMLTagAttr or a rename; the first match counts.
  for (const auto& [n, v] : tag->attributes) {
    if (n == name)
      return v.c_str();
  }
  return nullptr;
}

int orbSetXMLTagAttr(XMLTag* tag, const char* name, const char* value) {
  if (!tag)
    return 0;
  // Done before the arguments are checked, so a refused call also drops the cached texts.
  Changed(tag);
  if (orbxml::Empty(name) || orbxml::Empty(value))
    return 0;
  for (auto& [n, v] : tag->attributes) {
    if (n == name) {
      v = value;
      return 1;
    }
  }
  tag->attributes.emplace_back(name, value);
  return 1;
}

int orbDelXMLTagAttr(XMLTag* tag, const char* name) {
  if (!tag)
    return 0;
  Changed(tag);
  if (!name)
    return 0;
  auto& list = tag->attributes;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == name) {
      // Removes the first match only; a later one of the same name then becomes the one found.
      list.erase(it);
      return 1;
    }
  }
  return 0;
}

int orbClearXMLTagAttr(XMLTag* tag) {
  if (!tag)
    return 0;
  Changed(tag);
  tag->attributes.clear();
  return 1;
}

int orbGetXMLTagAttrCount(XMLTag* tag) { return tag ? static_cast<int>(tag->attributes.size()) : 0; }

const char* orbGetXMLTagAttrName(XMLTag* tag, unsigned int index) {
  return tag && index < tag->attributes.size() ? tag->attributes[index].first.c_str() : nullptr;
}

const char* orbGetXMLTagAttrValue(XMLTag* tag, unsigned int index) {
  return tag && index < tag->attributes.size() ? tag->attributes[index].second.c_str() : nullptr;
}

int orbSetXMLTagAttrNameValue(XMLTag* tag, unsigned int index, const char* name, const char* value) {
  if (!tag)
    return 0;
  Changed(tag);
  if (index >= tag->attributes.size() || orbxml::Empty(name) || orbxml::Empty(value))
    return 0;
  // Replaces name and value in place, without checking whether another attribute has that name.
  tag->attributes[index] = {name, value};
  return 1;
}

int orbAddXMLTagAttr(XMLTag* tag, const char* name, const char* value) {
  if (!tag)
    return 0;
  Changed(tag);
  if (orbxml::Empty(name) || orbxml::Empty(value))
    return 0;
  // Unlike orbSetXMLTagAttr, this does not look for the name, so a repeat is kept as a second
  // attribute.
  tag->attributes.emplace_back(name, value);
  return 1;
}

int orbRemoveXMLTagAttr(XMLTag* tag, unsigned int index) {
  if (!tag)
    return 0;
  Changed(tag);
  if (index >= tag->attributes.size())
    return 0;
  tag->attributes.erase(tag->attributes.begin() + index);
  return 1;
}

}  // extern "C"
