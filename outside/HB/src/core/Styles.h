#pragma once
// Styles (configuration names): named sets of layout attributes in the UI package's "platformxtml:styles.xml",
//
//   <styles>
//     <style name="title" font="sans-serif 14 bold" color="#FF333333"/>
//     <style name="GeneralWnd_layered" layered="1"/>
//   </styles>
//
// applied to an element before its own attributes (the "style" attribute) or later (put_Config). A layout may
// hold <style> elements of its own, which its elements see before the package's. Read on first use and again
// after the engine restarts; the file is outside input like every layout (the same limits).
#include <string>
#include <utility>
#include <vector>

namespace hb {

struct Style {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;
  // The value of one attribute (null when the style has none).
  const std::wstring* Find(const std::wstring& attribute) const;
};

// The package's style of that name (null when none).
const Style* FindStyle(const std::wstring& name);
// Forgets the styles read (the next use reads them again).
void ResetStyles();
// The names of the package's styles (for the layout lint).
std::vector<std::wstring> StyleNames();

}  // namespace hb
