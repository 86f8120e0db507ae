/*
 * Guards BSTR ownership: SysText throws E_OUTOFMEMORY when its copy fails, and TakeText copies,
 * then frees, the string it is given.
 */
#include <CantixHBWrapper/PWHBElementRef.h>

#include <new>

namespace hbwrapper {

SysText::SysText(LPCWSTR text) : text_(text) {
  if (text && !text_)
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

std::wstring TakeText(BSTR text) {
  std::wstring out = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return out;
}

}  // namespace hbwrapper
