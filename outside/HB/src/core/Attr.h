#pragma once
// Reading attribute texts of layouts: numbers, pairs, rectangles, booleans and colours. Every reader refuses
// text it does not fully understand (false, the out value untouched).
#include <HB/HBDefs.h>

#include <string>
#include <string_view>
#include <vector>

namespace hb {

// Attribute names compare as views (L"..."sv): their lengths first, no strlen of the literal.
using namespace std::string_view_literals;

bool ParseInt(std::wstring_view text, LONG* value);
// "a,b" (spaces allowed around the numbers).
bool ParsePair(std::wstring_view text, LONG* a, LONG* b);
// "l,t,r,b", or one number for all four.
bool ParseRect(std::wstring_view text, RECT* rect);
// "1"/"0", "true"/"false", "yes"/"no" (any case).
bool ParseBool(std::wstring_view text, bool* value);
// "#RRGGBB", "#AARRGGBB", "0xAARRGGBB" (an opaque colour when the alpha is not written).
bool ParseColor(std::wstring_view text, tagARGB* color);
// Splits on a separator, trimming blanks.
std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator);
std::wstring Trim(std::wstring_view text);
// Without the spaces, tabs and line ends around it.
std::wstring_view TrimView(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// A picture reference of a layout as a platform path: "res:x" is "platformres:x".
std::wstring PicturePath(std::wstring_view reference);

}  // namespace hb
