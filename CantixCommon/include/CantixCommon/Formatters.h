#pragma once
// Texts of bit rates, speeds, sizes and durations for the user interface.
#include <string>

namespace melodex {

std::wstring FormatBitRate(long kbps);
std::wstring FormatSpeed(long bytesPerSecond);
// style 1: one decimal, style 2: two; any other style above 1023 bytes gives "".
std::wstring FormatSize(long bytes, int style);
std::wstring FormatMegaSize(long bytes);
std::wstring FormatDuration(long seconds);

}  // namespace melodex
