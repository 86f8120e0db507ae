#pragma once
// Stateless text operations that the network library's HTTP code and statistics reporter share.
#include <string>

class CHelper {
 public:
  virtual ~CHelper() = default;

  // ASCII letters and digits kept, space as "+", every other byte "%XX" (upper case).
  static std::string UrlEncode(const std::string& text);
  // Base64 without a terminator; the output needs 4 * ceil(length / 3) bytes. 0 (nothing written) when a
  // pointer is null, else 1 with *outLength set.
  static int Base64Encode(int length, const unsigned char* data, char* out, int* outLength);
  // The text without its leading characters that occur in `set`.
  static std::string TrimLeft(const std::string& text, const std::string& set);
  // The status code of an HTTP status line, 0 when it has none.
  static int GetHttpStatusCode(const std::string& statusLine);

  // The helper kit's further statics.
  // The text without its trailing characters that occur in `set`.
  static std::string TrimRight(const std::string& text, const std::string& set);
  // The extension of a path's last part, without its dot ("" when it has none).
  static std::string GetFileExt(const std::string& path);
  // A 16-byte sequence id as 32 upper-case hexadecimal digits.
  static std::string SeqIdToHex(const unsigned char id[16]);
  // Wide text in the ANSI code page (936).
  static std::string WideToAnsi(const std::wstring& text);
  // The value of one hexadecimal digit, -1 for any other character.
  static int HexDigitValue(char ch);
  // 40 hexadecimal digits to 20 bytes; false (nothing written) for any other text.
  static bool HexToBytes20(const std::string& hex, unsigned char out[20]);
};

#include <win/cstring.h>

// Narrow text from the given code page as wide text (for the library's wide log lines); empty for null or empty.
CString MultiByteToCString(const char* text, UINT codePage);
