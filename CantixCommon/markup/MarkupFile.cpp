// CMarkup: encodings, UTF helpers and reading and writing documents as files.
#include <CantixCommon/Markup.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <win/file.h>
#include <win/text.h>

#include <algorithm>
#include <cwchar>

#include "markup/MarkupInternal.h"

using namespace markup_internal;

namespace {

// Converts between file bytes and the wide text of a document, and loads and saves documents as
// files. Reading settles the encoding from a byte order mark, the declaration in the text, the
// caller's wish or a UTF-8 test, then turns the bytes into wide text. Writing goes the other way
// and collects a mark and the encoded text in one buffer before any output. Encoding names are
// mapped to code pages, which select the conversion. Both directions build a short result text
// that describes what was done or which system error occurred, and document flags carry the kind
// of mark from Load to Save.
struct EncodingName {
  const wchar_t* name;
  int codePage;
};
// The entries must be in lower case and sorted as wcscmp orders them, because
// x_GetEncodingCodePage does a binary search with a lower-case key.
const EncodingName kEncodings[] = {
#include "markup/MarkupEncodings.inc"
};

const int kUtf32 = 65005;
const int kUtf16 = 1200;

struct Bom {
  const char* bytes;
  int size;
  const wchar_t* encoding;
  int flag;
  int charSize;
};
// Reading takes the first entry whose bytes match, and writing the first whose flag is set. A
// charSize of 2 sends the text down the UTF-16 path, past the code page conversion.
const Bom kBoms[] = {
    {"\xEF\xBB\xBF", 3, L"UTF-8", CMarkup::MDF_UTF8PREAMBLE, 1},
    {"\xFF\xFE", 2, L"UTF-16LE", CMarkup::MDF_UTF16LEFILE, 2},
    {"\xFE\xFF", 2, L"UTF-16BE", CMarkup::MDF_UTF16BEFILE, 2},
};

// Folds only the letters A to Z, so the result does not depend on the locale.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z')
      x += 32;
    if (y >= L'A' && y <= L'Z')
      y += 32;
    if (x != y)
      return false;
  }
  return true;
}

// The system's message for an errno, cut at its first line break.
std::wstring SystemMessage(int err) {
  std::wstring msg = win::Utf8ToWide(strerror(err));
  size_t cut = msg.find_first_of(L"\r\n");
  return cut == std::wstring::npos ? msg : msg.substr(0, cut);
}

void SwapBytes(std::string& bytes) {
  // Works on pairs, so an odd last byte stays where it is.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    std::swap(bytes[i], bytes[i + 1]);
}

// 8-bit bytes of `encoding` -> wide text. Unknown and empty names mean the ANSI code page (936).
std::wstring BytesToWide(const std::string& bytes, const std::wstring& encoding) {
  int cp = CMarkup::x_GetEncodingCodePage(encoding.c_str());
  if (cp == kUtf32) {
    std::wstring out;
    // Four bytes form one character, lowest byte first: 41 00 00 00 gives the letter A. One to
    // three bytes left over at the end are dropped, and values above 0x10FFFF become a question
    // mark.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
      uint32_t c = uint8_t(bytes[i]) | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2])) << 16 |
                   uint32_t(uint8_t(bytes[i + 3])) << 24;
      out += c > 0x10FFFF ? L'?' : wchar_t(c);
    }
    return out;
  }
  if (cp == kUtf16 || cp == 1201) {
    // Page 1201 holds the same units with their bytes reversed, so a swapped copy can go through
    // the little-endian reader.
    std::string copy = bytes;
    if (cp == 1201)
      SwapBytes(copy);
    return win::FromUtf16LE(copy.data(), copy.size());
  }
  if (cp <= 0)
    cp = CP_ACP;
  std::wstring out = win::MultiByteToWide(bytes, UINT(cp));
  // Bytes that yield nothing in the named page are tried once more as ANSI, so that a page the
  // system cannot convert does not leave the text empty.
  if (out.empty() && !bytes.empty() && cp != CP_ACP)
    out = win::MultiByteToWide(bytes, CP_ACP);
  return out;
}

// Wide text -> 8-bit bytes of `encoding`; `lost` tells whether a character had no mapping.
std::string WideToBytes(const std::wstring& text, const std::wstring& encoding, bool* lost) {
  int cp = CMarkup::x_GetEncodingCodePage(encoding.c_str());
  if (lost)
    *lost = false;
  if (cp == kUtf32) {
    std::string out;
    for (wchar_t c : text) {
      uint32_t u = uint32_t(c);
      for (int k = 0; k < 4; ++k)
        out += char((u >> (8 * k)) & 0xFF);
    }
    return out;
  }
  if (cp == kUtf16 || cp == 1201) {
    std::string out = win::ToUtf16LE(text);
    if (cp == 1201)
      SwapBytes(out);
    return out;
  }
  if (cp <= 0)
    cp = CP_ACP;
  // Leave early, because WideCharToMultiByte treats a length of 0 as an error.
  if (text.empty())
    return std::string();
  BOOL usedDefault = FALSE;
  const bool utf8 = cp == CP_UTF8;
  // The first call only measures and the second fills the buffer. For UTF-8 the pointer to the
  // default-character flag has to be null, or the call fails, so "lost" stays false for UTF-8.
  int n = WideCharToMultiByte(UINT(cp), 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                              utf8 ? nullptr : &usedDefault);
  // If the page cannot be used, measure again with the ANSI page. cp changes along with it, so the
  // second call uses the same page as this measurement.
  if (n <= 0 && cp != CP_ACP) {
    cp = CP_ACP;
    n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, &usedDefault);
  }
  if (n <= 0)
    return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(UINT(cp), 0, text.data(), int(text.size()), out.data(), n, nullptr,
                      cp == CP_UTF8 ? nullptr : &usedDefault);
  if (lost)
    *lost = usedDefault != FALSE;
  return out;
}

}  // namespace

// Returns 0 for no name and -1 for an unknown one. The converters above treat both as the ANSI
// page.
int CMarkup::x_GetEncodingCodePage(MCD_CSTR pszEncoding) {
  const wchar_t* name = pszEncoding.pcsz;
  if (!name || !*name)
    return 0;
  const size_t len = wcslen(name);
  if (len >= 6 && EqualNoCase(std::wstring(name, 6), L"UTF-32"))
    return kUtf32;
  if (len >= 100)
    return -1;
  std::wstring lower(name);
  for (auto& c : lower)
    if (c >= L'A' && c <= L'Z')
      c += 32;
  auto it = std::lower_bound(std::begin(kEncodings), std::end(kEncodings), lower.c_str(),
                             [](const EncodingName& e, const wchar_t* key) { return wcscmp(e.name, key) < 0; });
  if (it != std::end(kEncodings) && lower == it->name)
    return it->codePage;
  return -1;
}

// Goes through wide text and returns true in every case. Characters that could not be mapped show
// only in usedDefault.
bool CMarkup::x_ConvertEncoding(const std::string& sourceBytes, const MCD_STR& fromEncoding, const MCD_STR& toEncoding,
                                std::string& outBytes, bool* usedDefault) {
  std::wstring wide = BytesToWide(sourceBytes, fromEncoding);
  outBytes = WideToBytes(wide, toEncoding, usedDefault);
  return true;
}

// Reads node by node until an answer is certain. An xml declaration settles it, even without an
// encoding attribute. Otherwise the first element must be html, and a meta element for
// Content-Type is looked for until the head ends. An empty result means that nothing was declared.
MCD_STR CMarkup::GetDeclaredEncoding(MCD_CSTR szDoc) {
  const wchar_t* p = szDoc.pcsz;
  if (!p)
    return MCD_STR();
  const int len = int(wcslen(p));
  TokenPos tok(p, len, MDF_IGNORECASE);
  NodePos node;
  bool html = false;
  // Skips the tag or target name first, so that it is not taken for an attribute.
  auto attrib = [&](int start, int limit, const wchar_t* name) -> MCD_STR {
    AttribHit hit;
    if (!ScanAttrib(p, limit, start + NameLen(p, limit, start), name, 0, true, hit))
      return MCD_STR();
    return MCD_STR(p + hit.nValueL, hit.nValueLen);
  };
  while (true) {
    int t = ParseNode(tok, node);
    const int end = node.nStart + node.nLength;
    if (t == -2 || t == -1)
      return MCD_STR();
    if (t == MNT_PROCESSING_INSTRUCTION) {
      const int s = node.nStart + 2;
      if (EqualNoCase(MCD_STR(p + s, NameLen(p, end, s)), L"xml"))
        return attrib(s, end, L"encoding");
      continue;
    }
    if (t == MNT_ELEMENT) {
      const int s = node.nStart + 1;
      MCD_STR name(p + s, NameLen(p, end, s));
      if (!html) {
        if (!EqualNoCase(name, L"html"))
          return MCD_STR();
        html = true;
        continue;
      }
      if (EqualNoCase(name, L"meta") && EqualNoCase(attrib(s, end, L"http-equiv"), L"Content-Type")) {
        MCD_STR content = attrib(s, end, L"content");
        // The lower-case copy has the same length, so a place found in it fits the original, whose
        // spelling is returned. In "text/html; charset=gbk" the word is at 11, the equals sign at
        // 18, and the name runs from 19 to 22.
        MCD_STR lower = content;
        for (auto& c : lower)
          if (c >= L'A' && c <= L'Z')
            c += 32;
        size_t at = lower.find(L"charset");
        if (at == MCD_STR::npos)
          return MCD_STR();
        size_t i = at + 7;
        while (i < content.size() && IsWs(content[i]))
          ++i;
        if (i >= content.size() || content[i] != L'=')
          return MCD_STR();
        ++i;
        while (i < content.size() && IsWs(content[i]))
          ++i;
        size_t e = i;
        while (e < content.size() && !IsWs(content[e]) && content[e] != L';' && content[e] != L'"' &&
               content[e] != L'\'')
          ++e;
        return content.substr(i, e - i);
      }
      continue;
    }
    if (t == 0) {
      const int s = node.nStart + 2;
      if (EqualNoCase(MCD_STR(p + s, NameLen(p, end, s)), L"head"))
        return MCD_STR();
    }
  }
}

// ---- UTF helpers ----

int CMarkup::DecodeCharUTF8(const char*& pszUTF8, const char* pszUTF8End) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(pszUTF8);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(pszUTF8End);
  unsigned lead = *s++;
  if (lead < 0x80) {
    pszUTF8 = reinterpret_cast<const char*>(s);
    return int(lead);
  }
  int more;
  int c;
  if (!(lead & 0x20)) {
    more = 1;
    c = lead & 0x1F;
  } else if (!(lead & 0x10)) {
    more = 2;
    c = lead & 0x0F;
  } else if (!(lead & 0x08)) {
    more = 3;
    c = lead & 0x07;
  } else {
    pszUTF8 = reinterpret_cast<const char*>(s);
    return -1;
  }
  for (int i = 0; i < more; ++i) {
    // The byte that breaks the sequence is not consumed, so the next call reads it as a new lead.
    if ((end && s >= end) || *s < 0x80) {
      pszUTF8 = reinterpret_cast<const char*>(s);
      return -1;
    }
    // Each further byte adds six bits. For E4 B8 AD the value goes from 4 to 0x138 and then to
    // 0x4E2D.
    c = (c << 6) | (*s++ & 0x3F);
  }
  pszUTF8 = reinterpret_cast<const char*>(s);
  return c;
}

// Stops at a zero byte or at the end. Pure ASCII passes with a count of 0, and on failure the
// count includes the sequence that failed. A character cut off by nTextLen makes the test fail.
bool CMarkup::DetectUTF8(const char* pText, int nTextLen, int* pnNonASCII) {
  const char* p = pText;
  const char* end = pText + std::max(nTextLen, 0);
  int count = 0;
  while (p < end && *p) {
    if (uint8_t(*p) < 0x80) {
      ++p;
      continue;
    }
    ++count;
    if (DecodeCharUTF8(p, end) == -1) {
      if (pnNonASCII)
        *pnNonASCII = count;
      return false;
    }
  }
  if (pnNonASCII)
    *pnNonASCII = count;
  return true;
}

// Appends at nUTF8Len and advances it. With a null buffer only the length advances, which UTF16To8
// uses to measure. 0x20AC falls in the three-byte range and gives E2 82 AC.
void CMarkup::EncodeCharUTF8(int nUChar, char* pszUTF8, int& nUTF8Len) {
  unsigned u = unsigned(nUChar);
  char buf[4];
  int n;
  if (u < 0x80) {
    buf[0] = char(u);
    n = 1;
  } else if (u < 0x800) {
    buf[0] = char(0xC0 | (u >> 6));
    buf[1] = char(0x80 | (u & 0x3F));
    n = 2;
  } else if (u < 0x10000) {
    buf[0] = char(0xE0 | (u >> 12));
    buf[1] = char(0x80 | ((u >> 6) & 0x3F));
    buf[2] = char(0x80 | (u & 0x3F));
    n = 3;
  } else {
    buf[0] = char(0xF0 | ((u >> 18) & 0x07));
    buf[1] = char(0x80 | ((u >> 12) & 0x3F));
    buf[2] = char(0x80 | ((u >> 6) & 0x3F));
    buf[3] = char(0x80 | (u & 0x3F));
    n = 4;
  }
  if (pszUTF8)
    std::copy(buf, buf + n, pszUTF8 + nUTF8Len);
  nUTF8Len += n;
}

int CMarkup::DecodeCharUTF16(const unsigned short*& pwszUTF16, const unsigned short* pszUTF16End) {
  unsigned c = *pwszUTF16++;
  if (c < 0xD800 || c > 0xDFFF)
    return int(c);
  // A surrogate with nothing behind it is an error. The pointer is already past it, so the caller
  // can go on.
  if ((pszUTF16End && pwszUTF16 >= pszUTF16End) || !*pwszUTF16)
    return -1;
  unsigned low = *pwszUTF16++;
  // Each half carries ten bits: D83D and DE00 give 0xF600, and adding 0x10000 gives 0x1F600.
  return int((((c & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000);
}

void CMarkup::EncodeCharUTF16(int nUChar, unsigned short* pwszUTF16, int& nUTF16Len) {
  // Characters beyond 16 bits take two units. The length grows by the same amount with or without
  // a buffer, so a null buffer can be used for measuring.
  if (nUChar > 0xFFFF) {
    if (pwszUTF16) {
      unsigned u = unsigned(nUChar) - 0x10000;
      pwszUTF16[nUTF16Len] = (unsigned short)(0xD800 | (u >> 10));
      pwszUTF16[nUTF16Len + 1] = (unsigned short)(0xDC00 | (u & 0x3FF));
    }
    nUTF16Len += 2;
  } else {
    if (pwszUTF16)
      pwszUTF16[nUTF16Len] = (unsigned short)nUChar;
    ++nUTF16Len;
  }
}

// The result depends on the buffer: with one it is the number of bytes read, without one the
// number of units needed. A zero is written only if the input contains one within nUTF8Count, and
// that byte counts as read.
int CMarkup::UTF8To16(unsigned short* pwszUTF16, const char* pszUTF8, int nUTF8Count) {
  const char* p = pszUTF8;
  const char* end = pszUTF8 + nUTF8Count;
  int units = 0;
  while (p < end) {
    int c = DecodeCharUTF8(p, end);
    if (c == 0) {
      if (pwszUTF16)
        pwszUTF16[units] = 0;
      break;
    }
    if (c == -1)
      c = '?';
    EncodeCharUTF16(c, pwszUTF16, units);
  }
  return pwszUTF16 ? int(p - pszUTF8) : units;
}

int CMarkup::UTF16To8(char* pszUTF8, const unsigned short* pwszUTF16, int nUTF8Count) {
  int bytes = 0;
  const unsigned short* p = pwszUTF16;
  while (*p) {
    int c = DecodeCharUTF16(p);
    if (c == -1)
      c = '?';
    if (pszUTF8) {
      // Measure first, so that no character is cut in half at the end of the buffer. With room for
      // 4 bytes and two characters of 3 bytes, one is written and 3 is returned.
      int need = 0;
      EncodeCharUTF8(c, nullptr, need);
      if (bytes + need > nUTF8Count)
        break;
    }
    EncodeCharUTF8(c, pszUTF8, bytes);
  }
  // The closing zero is written only when there is room, so a full buffer has none.
  if (pszUTF8 && bytes < nUTF8Count)
    pszUTF8[bytes] = 0;
  return bytes;
}

bool CMarkup::x_EndianSwapRequired(int nDocFlags) {
  return (nDocFlags & MDF_UTF16BEFILE) != 0;
}

void CMarkup::x_EndianSwapUTF16(unsigned short* pBuffer, int nCharLen) {
  // nCharLen counts 16-bit units, not bytes: 0x3C00 becomes 0x003C.
  for (int i = 0; i < nCharLen; ++i)
    pBuffer[i] = (unsigned short)((pBuffer[i] >> 8) | (pBuffer[i] << 8));
}

// ---- files ----

bool CMarkup::ReadTextFile(MCD_CSTR szFileName, MCD_STR& strDoc, MCD_STR* pstrResult, int* pnDocFlags,
                           MCD_STR* pstrEncoding) {
  MCD_STR result;
  // Cleared before the file is opened, so the caller finds an empty document after a failure.
  strDoc.clear();
  FILE* f = szFileName.pcsz ? _wfopen(szFileName.pcsz, L"rb") : nullptr;
  if (!f) {
    if (pstrResult)
      *pstrResult = SystemMessage(szFileName.pcsz ? errno : ENOENT);
    return false;
  }
  std::string bytes;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(size_t(st.st_size));  // read into one buffer: a large file is not copied as it grows
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0)
    bytes.append(buf, got);
  const bool readError = ferror(f) != 0;
  // Keep the error now, since fclose may change errno.
  const int err = errno;
  fclose(f);
  if (readError) {
    if (pstrResult)
      *pstrResult = SystemMessage(err);
    return false;
  }
  MCD_STR encoding;
  int charSize = 1, bomFlag = 0;
  size_t skip = 0;
  for (const Bom& bom : kBoms) {
    if (bytes.size() >= size_t(bom.size) && bytes.compare(0, size_t(bom.size), bom.bytes) == 0) {
      encoding = bom.encoding;
      charSize = bom.charSize;
      bomFlag = bom.flag;
      skip = size_t(bom.size);
      break;
    }
  }
  if (!bomFlag) {
    // Without a mark, the start of the file is read as UTF-8 just to find a declaration, whose own
    // letters are ASCII. Text that begins with a tag but declares nothing counts as UTF-8.
    std::string head = bytes.substr(0, 1024);
    encoding = GetDeclaredEncoding(win::Utf8ToWide(head).c_str());
    if (encoding.empty() && !bytes.empty() && bytes[0] == '<')
      encoding = L"UTF-8";
  }
  MCD_STR notes;
  // The caller's encoding overrides a declared one, but not a 16-bit mark, because that already
  // fixes the size of the units.
  if (charSize == 1 && pstrEncoding && !pstrEncoding->empty() && !EqualNoCase(*pstrEncoding, encoding)) {
    encoding = *pstrEncoding;
    notes += L"forced ";
  }
  bytes.erase(0, skip);
  if (bytes.empty()) {
    notes += L"0 length ";
  } else if (charSize == 2) {
    // Half a unit at the end cannot be decoded, so it is dropped.
    if (bytes.size() & 1)
      bytes.pop_back();
    if (bomFlag == MDF_UTF16BEFILE) {
      SwapBytes(bytes);
      notes += L"endian swap ";
    }
    strDoc = win::FromUtf16LE(bytes.data(), bytes.size());
    notes += win::FormatW(L"length %d ", int(bytes.size() / 2));
  } else {
    const size_t before = bytes.size();
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    if (bytes.size() != before)
      notes += win::FormatW(L"(%d nulls removed) ", int(before - bytes.size()));
    // This is reached without a name only for text that does not begin with a tag and declares
    // nothing. If the test fails, the name stays empty and the bytes are read as ANSI.
    if (encoding.empty() && DetectUTF8(bytes.data(), int(std::min<size_t>(bytes.size(), 0x7FFFFFFF)))) {
      encoding = L"UTF-8";
      notes += L"(used UTF-8 detection) ";
    }
    notes += win::FormatW(L"length %d ", int(bytes.size()));
    strDoc = BytesToWide(bytes, encoding);
    notes += win::FormatW(L"to %d wide chars ", int(strDoc.size()));
  }
  // For a file that holds just "<a/>", the report reads "UTF-8 length 4 to 4 wide chars".
  result = encoding.empty() ? MCD_STR(L"ANSI ") : encoding + L" ";
  if (bomFlag)
    result += L"BOM +";
  result += notes;
  if (pstrResult)
    *pstrResult = result;
  if (pnDocFlags)
    *pnDocFlags = (*pnDocFlags & ~(MDF_UTF16LEFILE | MDF_UTF8PREAMBLE)) | bomFlag;
  return true;
}

bool CMarkup::WriteTextFile(MCD_CSTR szFileName, const MCD_STR& strDoc, MCD_STR* pstrResult, int* pnDocFlags,
                            MCD_STR* pstrEncoding) {
  const int flags = pnDocFlags ? *pnDocFlags : 0;
  const bool append = (flags & MDF_APPENDFILE) != 0;
  if (!szFileName.pcsz || !*szFileName.pcsz) {
    if (pstrResult)
      *pstrResult = SystemMessage(ENOENT);
    return false;
  }
  FILE* f = nullptr;
  bool atStart = true;
  if (append) {
    f = _wfopen(szFileName.pcsz, L"ab");
    if (!f) {
      if (pstrResult)
        *pstrResult = SystemMessage(errno);
      return false;
    }
    // Go to the end first, since the position after opening for append need not be there yet. A
    // mark belongs only at the start of a file, so it is left out when the file already has
    // content.
    fseek(f, 0, SEEK_END);
    atStart = ftell(f) == 0;
  }
  std::string bytes;
  MCD_STR encoding, notes;
  int charSize = 1;
  const Bom* mark = nullptr;
  for (const Bom& bom : kBoms) {
    if (flags & bom.flag) {
      mark = &bom;
      break;
    }
  }
  if (mark) {
    charSize = mark->charSize;
    if (atStart)
      bytes.append(mark->bytes, size_t(mark->size));
  }
  if (charSize == 2) {
    encoding = mark->encoding;
    if (strDoc.empty()) {
      notes += L"0 length ";
    } else {
      std::string units = win::ToUtf16LE(strDoc);
      if (mark->flag == MDF_UTF16BEFILE) {
        SwapBytes(units);
        notes += L"endian swap ";
      }
      notes += win::FormatW(L"length %d ", int(units.size() / 2));
      bytes += units;
    }
  } else {
    if (pstrEncoding && !pstrEncoding->empty()) {
      encoding = *pstrEncoding;
      notes += L"forced ";
    } else if (mark) {
      encoding = L"UTF-8";  // a UTF-8 mark must be followed by UTF-8
    } else {
      // The text's own declaration decides, so that the saved bytes agree with what it says. With
      // no declaration and no leading tag, the name stays empty and ANSI is written.
      encoding = GetDeclaredEncoding(strDoc.c_str());
      if (encoding.empty() && !strDoc.empty() && strDoc[0] == L'<')
        encoding = L"UTF-8";
    }
    if (strDoc.empty()) {
      notes += L"0 length ";
    } else {
      bool lost = false;
      std::string converted = WideToBytes(strDoc, encoding, &lost);
      notes += win::FormatW(L"from wide length %d ", int(strDoc.size()));
      // Lost characters are only noted in the report. The file is still written and the call
      // succeeds.
      if (lost)
        notes += L"(chars lost in conversion!) ";
      notes += win::FormatW(L"length %d ", int(converted.size()));
      bytes += converted;
    }
  }
  bool ok;
  int err = 0;
  if (append) {
    ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (!ok)
      err = errno;
    // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
    // write. An earlier write error keeps its own code.
    if (fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
  } else {
    // Replace atomically so that a failed save keeps the old file.
    ok = win::WriteFileAtomically(win::ToNativePath(szFileName.pcsz), bytes.data(), bytes.size());
    // Fall back to a general I/O error when errno is 0, or the report would carry the message for
    // success.
    if (!ok)
      err = errno ? errno : EIO;
  }
  if (!ok) {
    if (pstrResult)
      *pstrResult = SystemMessage(err);
    return false;
  }
  if (pstrResult)
    *pstrResult = (encoding.empty() ? MCD_STR(L"ANSI ") : encoding + L" ") + (mark ? L"BOM +" : L"") + notes;
  return true;
}

bool CMarkup::Load(MCD_CSTR szFileName) {
  MCD_STR doc, result;
  int flags = m_nDocFlags | MDF_READFILE;
  if (!ReadTextFile(szFileName, doc, &result, &flags))
    {
    // On failure only the result text changes, and the document already held stays as it was.
    m_strResult = result;
    return false;
  }
  m_strDoc = std::move(doc);
  m_strResult = result;
  // The flag for the mark that was found stays set, so a later Save writes the same kind. The read
  // flag applies only during the call.
  m_nDocFlags = flags & ~MDF_READFILE;
  // The new text is already in place here, so a false result from parsing does not bring the old
  // document back.
  return x_ParseDoc();
}

bool CMarkup::Save(MCD_CSTR szFileName) {
  // The write flag is set on a local copy and removed again before the flags are stored.
  int flags = m_nDocFlags | MDF_WRITEFILE;
  bool ok = WriteTextFile(szFileName, m_strDoc, &m_strResult, &flags);
  m_nDocFlags = flags & ~MDF_WRITEFILE;
  return ok;
}
