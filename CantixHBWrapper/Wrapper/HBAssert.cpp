/*
 * Writes failed assertions to the error log and turns C++ type information into readable wide
 * names.
 */
#include <CantixCommon/Log.h>
#include <CantixHBWrapper/HBAssert.h>
#include <cxxabi.h>
#include <win/text.h>

#include <cstdlib>
#include <memory>

namespace hbwrapper {

void LogAssert(LPCWSTR file, int line, LPCWSTR operation) {
  melodex::WriteLog(melodex::kLogError, L"Assert failed!! File:%s, line:%d, operation:%s", file, line, operation);
}

std::wstring TypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns malloc memory, hence std::free; a failed demangle falls back to the raw
  // name.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return win::Utf8ToWide(status == 0 && name ? name.get() : type.name());
}

}  // namespace hbwrapper
