#pragma once
// Internal: one element of a tree.
#include <string>
#include <utility>
#include <vector>

struct XMLTag {
  std::string value;
  std::string name;
  std::string cached;  // the serialised form; empty = not built
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XMLTag*> subTags;
  XMLTag* parent = nullptr;
};

namespace orbxml {

// Empties the tag's cached text and that of its ancestors, so that the text always shows the tree.
void Changed(XMLTag* tag);
// Deletes a tag and its sub-tree without recursion (its parent's list is not touched).
void DeleteTree(XMLTag* tag);

}  // namespace orbxml
