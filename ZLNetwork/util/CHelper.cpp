/*
 * Small stateless text helpers: form escaping, Base64, trimming, hex conversion, code pages and
 * the reading of an HTTP status line. They keep nothing between calls and mostly report unusable
 * input through an empty string, zero, false or -1.
 */
#include <ZLNetwork/CHelper.h>

#include <CantixCommon/Base64.h>
#include <CantixCommon/StrConv.h>
#include <win/text.h>

// Form encoding: ASCII letters and digits stay, a space becomes a plus sign, and other bytes are
// escaped, '.', '-' and '_' included. "a 5%" gives "a+5%25".
std::string CHelper::UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out += melodex::ByteToHexPair(ch);
    }
  }
  return out;
}

// The size of out is not passed, so the caller must provide 4 characters for every 3 bytes begun.
// A null pointer returns 0; a length of zero or less succeeds with *outLength 0.
int CHelper::Base64Encode(int length, const unsigned char* data, char* out, int* outLength) {
  if (!data || !out || !outLength) return 0;
  *outLength = length > 0 ? static_cast<int>(melodex::Base64EncodeRaw(out, data, static_cast<size_t>(length))) : 0;
  return 1;
}

std::string CHelper::TrimLeft(const std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Walks the line by state: 0 looks for the slash, 1 reads the major version, 2 the minor, 3 the
// status, 4 passes over the reason. "HTTP/1.1 200 OK" reaches state 3 at the first space and
// returns 200; a line that never gets there returns 0.
int CHelper::GetHttpStatusCode(const std::string& statusLine) {
  int state = 0;
  bool separator = true;
  int major = 0, minor = 0, status = 0;
  for (char ch : statusLine) {
    if (ch == '\r' || ch == '\n') break;
    // While separator is set, further spaces are swallowed, so several spaces before the status
    // count as one.
    if (ch == '\t' || (ch == ' ' && separator)) continue;
    const bool digit = ch >= '0' && ch <= '9';
    switch (state) {
      case 0:
        separator = ch == '/';
        if (separator) state = 1;
        break;
      case 1:
        if (digit) {
          major = major * 10 + (ch - '0');
          separator = false;
        } else {
          separator = true;
          if (ch == '.') state = 2;
        }
        break;
      case 2:
        if (digit) {
          minor = minor * 10 + (ch - '0');
          separator = false;
        } else if (ch == ' ') {
          state = 3;
          separator = true;
        }
        break;
      case 3:
        if (digit) {
          if (status < 100000) status = status * 10 + (ch - '0');  // a longer run cannot overflow
          separator = false;
        } else if (ch == ' ') {
          state = 4;
          separator = true;
        }
        break;
      default:
        if (ch != ' ') separator = false;
        break;
    }
  }
  (void)major;
  (void)minor;
  return status;
}

CString MultiByteToCString(const char* text, UINT codePage) {
  if (!text || !*text) return CString();
  return CString(win::MultiByteToWide(text, codePage));
}

std::string CHelper::TrimRight(const std::string& text, const std::string& set) {
  const size_t last = text.find_last_not_of(set);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string CHelper::GetFileExt(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  // The dot must belong to the last path part: "a.b/c" has its dot at 1 and its slash at 3, so
  // there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot + 1);
}

std::string CHelper::SeqIdToHex(const unsigned char id[16]) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(digits[id[i] >> 4]);
    out.push_back(digits[id[i] & 15]);
  }
  return out;
}

// Code page 936 is fixed here, whatever the system's own ANSI code page is.
std::string CHelper::WideToAnsi(const std::wstring& text) {
  return win::WideToMultiByte(text, 936);
}

int CHelper::HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool CHelper::HexToBytes20(const std::string& hex, unsigned char out[20]) {
  if (hex.size() != 40) return false;
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) {
    const int high = HexDigitValue(hex[2 * i]), low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  // Copied only after all 40 digits have passed, so a failure leaves out untouched.
  for (int i = 0; i < 20; ++i) out[i] = bytes[i];
  return true;
}
