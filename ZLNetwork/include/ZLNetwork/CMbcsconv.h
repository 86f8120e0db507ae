#pragma once
// Conversions between wide text and narrow text named by an encoding: "utf-8" (65001), "gb2312" and "gbk" (936),
// "big5" (950), "utf-16" (the narrow side holds the wide text as UTF-16LE bytes). Names match without case.
#include <string>

namespace ZLNetwork {

class CMbcsconv {
 public:
  // False for an encoding it does not know (the output is left alone).
  static bool ToWide(const std::string& text, const std::string& encoding, std::wstring* out);
  static bool FromWide(const std::wstring& text, const std::string& encoding, std::string* out);
};

}  // namespace ZLNetwork
