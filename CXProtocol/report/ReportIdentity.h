#pragma once
// The values of the common fields of both reports. They stand in for the common library's version, system and
// identity helpers until that library offers them; each is computed once per process.
#include <string>

namespace cxprotocol {

// "%d.%d.%d-%d, %s": this system answers as the fixed modern Windows the common library reports.
std::wstring OsVersionText();
// "%d.%02d.%d.%d" of the client's version.
std::wstring AppVersionText();
// 32 upper-case hexadecimal digits, new for every process.
std::wstring ProcessGuidText();
// The value "qua" of HKCU "Software\Norvane\Vocora"; empty when absent.
std::wstring QuaText();

}  // namespace cxprotocol
