#pragma once
// The text of a page from the bytes its document was saved as (the bytes the engine received), as the IE portal
// wrapper's window object decodes them: a byte-order mark says the encoding; without one, the page's own
// charset declaration (<meta charset=...> or a Content-Type meta's "charset=") within its first 4096 bytes;
// else UTF-8. GBK (and GB2312, its subset), GB18030, Big5 and the other pages the platform knows go through
// its code-page conversion; a name it does not know reads as UTF-8. Invalid bytes become U+FFFD in UTF-8
// ("?" in the other pages) and never end the text early. A NUL ends the bytes (the saved copy carries one).
#include <string>
#include <string_view>

namespace pwie {

std::wstring DecodePageBytes(std::string_view bytes);

}  // namespace pwie
