// Input: 2 bytes of path-buffer size, 1 byte of type-buffer size, then the address as UTF-8. The buffers are heap
// blocks of exactly their sizes, so a write past one is caught; what the plug-in answers must fit them.
#include <stddef.h>
#include <stdint.h>

#include <cwchar>
#include <memory>
#include <string>

#include <win/text.h>
#include <win/types.h>

extern "C" HRESULT ShouldRedirect(const wchar_t* url, wchar_t* path, DWORD pathSize, wchar_t* type, DWORD typeSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  DWORD pathSize = data[0] | data[1] << 8;
  DWORD typeSize = data[2];
  std::wstring url = win::Utf8ToWide(std::string(reinterpret_cast<const char*>(data + 3), size - 3));
  std::unique_ptr<wchar_t[]> path(pathSize ? new wchar_t[pathSize] : nullptr);
  std::unique_ptr<wchar_t[]> type(typeSize ? new wchar_t[typeSize] : nullptr);
  if (pathSize)
    wmemset(path.get(), L'#', pathSize);
  HRESULT hr = ShouldRedirect(url.c_str(), path.get(), pathSize, type.get(), typeSize);
  if (hr == 0 && wmemchr(path.get(), L'\0', pathSize) == nullptr)
    __builtin_trap();  // a redirect always leaves a terminated path
  if (hr != 0 && pathSize && path[0] != L'#')
    __builtin_trap();  // a refusal writes nothing
  return 0;
}
