/*
 * Turns bit rates, speeds, byte sizes and durations into short display text, with the unit chosen
 * by the size of the value.
 */
#include <CantixCommon/Formatters.h>

#include <win/text.h>

namespace melodex {

std::wstring FormatBitRate(long kbps) {
  return win::FormatW(L"%dkbps", static_cast<int>(kbps));
}

// Units step by 1000 here, not 1024. The KB range drops the remainder: 1999 gives "1KB/S", while
// 1500000 gives "1.50MB/S".
std::wstring FormatSpeed(long v) {
  if (v < 1000)
    return win::FormatW(L"%dB/S", static_cast<int>(v));
  if (v < 1000000)
    return win::FormatW(L"%dKB/S", static_cast<int>(v / 1000));
  return win::FormatW(L"%.2fMB/S", v / 1000000.0);
}

// Units step by 1024. Style 1 shows one decimal and style 2 two, so 1536 gives "1.5K" or "1.50K".
// Another style gets empty text from 1024 upwards.
std::wstring FormatSize(long v, int style) {
  if (v < 1024)
    return win::FormatW(L"%dB", static_cast<int>(v));
  if (style != 1 && style != 2)
    return L"";
  if (v < 0x100000)
    return win::FormatW(style == 2 ? L"%.2fK" : L"%.1fK", v / 1024.0);
  return win::FormatW(style == 2 ? L"%.2fM" : L"%.1fM", v / 1048576.0);
}

std::wstring FormatMegaSize(long v) {
  return win::FormatW(L"%.2fM", v / 1048576.0);
}

// Hours appear only from 3600 seconds: 3725 gives "1:02:05", 65 gives "01:05".
std::wstring FormatDuration(long s) {
  if (s >= 3600)
    return win::FormatW(L"%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60),
                        static_cast<int>(s % 60));
  if (s < 0)
    return L"00:00";
  return win::FormatW(L"%02d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
}

}  // namespace melodex
