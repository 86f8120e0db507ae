#pragma once
// Internal: the C.UTF-8 character classes. The "C" locale folds and classifies ASCII only, and the Windows run
// time classifies wide characters by Unicode whatever the locale.
#include <locale.h>

namespace win::detail {

// Made once, never freed; null when the locale is missing (then only ASCII is folded).
locale_t UnicodeLocale();
bool IsWideSpace(wchar_t c);

}  // namespace win::detail
