/*
 * Reads and writes lyric documents, XML with a ZrcInfos root, either as plain markup or as an
 * offset line followed by a compressed and enciphered body. Loading turns either form into one
 * wide string, parses it and copies the numbered Lyric_ elements into m_entries, each content led
 * by the offset line. Edits change m_entries and mark the object modified. Saving either builds a
 * new document from the entries or merges them into the file loaded before, and the enciphered
 * form goes out through SaveZrcStringToFile(), which mirrors the steps of the reader.
 */
#include <CantixCommon/ZrcParser.h>

#include <CantixCommon/CZLStrCvt.h>
#include <CantixCommon/Compression.h>
#include <CantixCommon/FilePath.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/LyricKeys.h>
#include <CantixCommon/Markup.h>
#include <CantixCommon/StrConv.h>
#include <time.h>
#include <win/file.h>
#include <win/text.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// An offset line is read as at most 99 bytes, line feed included.
const size_t kOffsetLineMax = 99;
// Lyric bodies are a few kilobytes; larger bodies and inflated sizes are refused rather than allocated.
const size_t kBodyMax = CZrcParser::kMaxBodyBytes;
const size_t kInflatedMax = 64u << 20;

// The limit is checked after each chunk is appended, so out can end up to 64 KiB above it when
// false is returned. False also stands for a read error.
bool ReadAll(FILE* f, std::string& out, size_t limit) {
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, got);
    if (out.size() > limit)
      return false;
  }
  return !ferror(f);
}

bool IsOffsetLine(const std::string& line) {
  return line.size() >= 2 && line[0] == '[' && line[1] == 'o';
}

// Decimal value from the leading digits (sign allowed); 0 when there is none.
int ToInt(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
    negative = text[i++] == L'-';
  long long value = 0;
  // The cap at 2^32 in each step keeps long digit strings from overflowing, and the clamp below
  // brings the result into int: "-99999999999" gives INT_MIN, "12abc" gives 12.
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
    value = std::min<long long>(value * 10 + (text[i] - L'0'), 1LL << 32);
  value = negative ? -value : value;
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::wstring LyricElemName(size_t i) {
  return win::FormatW(L"Lyric_%d", int(i));
}

}  // namespace

CZrcParser::CZrcParser() = default;

int CZrcParser::DecodeCharUTF8(const char*& p, const char* end) {
  return CMarkup::DecodeCharUTF8(p, end);
}

bool CZrcParser::DetectUTF8(const char* text, int length, int* count) {
  int n = 0;
  bool ok = CMarkup::DetectUTF8(text, length, &n);
  if (count)
    *count = n;
  return ok && n > 0;
}

std::wstring CZrcParser::ConverString(const std::string& bytes) {
  // Text ends at the first NUL; what follows it is dropped before the encoding is judged.
  const std::string text = bytes.substr(0, bytes.find('\0'));
  if (text.empty())
    return std::wstring();
  // A count of zero makes DetectUTF8() false as well, and such text takes the GBK path.
  if (DetectUTF8(text.data(), int(std::min<size_t>(text.size(), INT_MAX)), nullptr))
    return win::MultiByteToWide(text, CP_UTF8);
  auto wide = CZLStrCvt::Gbk2W2(text.c_str());
  return wide ? std::wstring(wide.get()) : std::wstring();
}

std::wstring CZrcParser::GetZrcStringFromeFile(const std::wstring& path) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f)
    return std::wstring();
  std::string line;
  // Reads byte by byte so that f stops right behind the line: in the enciphered form the body
  // starts at the very next byte and is read from the same handle.
  for (int c; line.size() < kOffsetLineMax && (c = fgetc(f)) != EOF;) {
    line += char(c);
    if (c == '\n')
      break;
  }
  const bool hasOffset = IsOffsetLine(line);

  // The plain form has the enciphered body's bound, told by the file's size before the document is read: a
  // document is held several times over in wide text while it is parsed.
  struct _stat64 st {};
  const bool plainFits = _wstat64(path.c_str(), &st) == 0 && st.st_size >= 0 &&
                         uint64_t(st.st_size) <= kBodyMax + (hasOffset ? line.size() : 0);
  CMarkup xml;
  // The plain form is tried first, by path and apart from f. Only a file that does not parse to a
  // ZrcInfos root is taken as enciphered, and then the offset line is required.
  if (plainFits && xml.Load(path.c_str()) && xml.FindElem(L"ZrcInfos")) {
    fclose(f);
    if (hasOffset)
      return std::wstring(ZL::a2t(line).GetString()) + xml.GetDoc();
    return L"[offset:0]" + xml.GetDoc();
  }
  if (!hasOffset) {
    fclose(f);
    return std::wstring();
  }
  std::string body;
  const bool read = ReadAll(f, body, kBodyMax);
  fclose(f);

  // Stays an error when ReadAll() fails, so that a body that is too long or unreadable takes the
  // failure path below.
  int result = Z_DATA_ERROR;
  std::vector<Bytef> out;
  uLongf produced = 0;
  if (read) {
    melodex::DecipherLyricBytes(reinterpret_cast<unsigned char*>(body.data()), int(body.size()));
    // The inflated size is not stored, so the room grows from 16 to 80 times the body in five
    // tries: a body of 100,000 bytes gets 1.6 MB, then 3.2 MB, up to 8 MB. Only Z_BUF_ERROR leads
    // to another try, and the cap ends the loop early for large bodies.
    for (size_t factor = 16; factor <= 80; factor += 16) {
      const size_t room = std::max<size_t>(1, std::min(body.size() * factor, kInflatedMax));
      out.assign(room, 0);
      // uncompress-style calls take the room in this variable and return the produced length in
      // it, so it is set anew for each try.
      produced = uLongf(room);
      result = melodex::UncompressCommon(out.data(), &produced, reinterpret_cast<const Bytef*>(body.data()),
                                         uLong(body.size()));
      if (result != Z_BUF_ERROR || room == kInflatedMax)
        break;
    }
  }
  if (result == Z_OK) {
    std::string text = line;
    text.append(reinterpret_cast<const char*>(out.data()), produced);
    return ConverString(text);
  }
  // Keep what was inflated for diagnosis: only the bytes zlib produced, never the rest of the room.
  const CString temp = melodex::GetTempFolder();
  const std::wstring errPath = std::wstring(temp.GetString()) + L"errZrc.zrc";
  std::string dump = line;
  if (read && produced <= out.size())
    dump.append(reinterpret_cast<const char*>(out.data()), produced);
  if (melodex::CreateDirectoryW(temp))
    win::WriteFileAtomically(win::ToNativePath(errPath), dump.data(), dump.size());
  melodex::WriteLog(melodex::kLogError, L"Zrc歌词解压错误,错误歌词保存在%s", errPath.c_str());
  return std::wstring();
}

int CZrcParser::LoadZrc(const std::wstring& path) {
  // Clear() also empties m_strPath, so the path is stored after it. SaveZrc() without arguments
  // later reads and writes that path.
  Clear();
  m_strPath = path;
  const std::wstring text = GetZrcStringFromeFile(path);
  // The prefix is the offset line: up to its line feed, but never into the markup that follows it directly.
  std::wstring prefix;
  if (!text.empty() && text[0] == L'[') {
    // "[offset:0]" directly before the markup gives the prefix "[offset:0]"; with a line feed
    // between them, the line feed belongs to the prefix.
    size_t end = text.find_first_of(L"\n<");
    prefix = end == std::wstring::npos ? text : text.substr(0, text[end] == L'\n' ? end + 1 : end);
  }
  CMarkup xml;
  if (!xml.SetDoc(text)) {
    melodex::WriteLog(melodex::kLogError, L"markup Load Error, ErrMsg is [%s]", xml.GetError().c_str());
    return 0;
  }
  if (!xml.FindElem(L"ZrcInfos"))
    return 0;
  xml.IntoElem();
  if (xml.FindElem(L"ZrcHeadInfo"))
    m_nVersion = ToInt(xml.GetAttrib(L"Version"));
  xml.ResetMainPos();
  if (xml.FindElem(L"LyricInfo")) {
    int declared = ToInt(xml.GetAttrib(L"LyricCount"));
    xml.IntoElem();
    // The declared count is outside input: it never exceeds the elements actually present.
    size_t present = 0;
    while (xml.FindElem())
      ++present;
    xml.ResetMainPos();
    // With 5 declared and 3 present, 3 names are looked up; a negative or missing count gives
    // none.
    const size_t count = std::min(present, size_t(std::max(declared, 0)));
    for (size_t i = 1; i <= count; ++i) {
      // Entries are normally in order: look on from the last one, then from the start.
      const std::wstring name = LyricElemName(i);
      if (!xml.FindElem(name.c_str())) {
        xml.ResetMainPos();
        if (!xml.FindElem(name.c_str()))
          continue;
      }
      ZrcLyricEntry entry;
      entry.nType = ToInt(xml.GetAttrib(L"LyricType"));
      // Raw text between the opening quote and the quote that is followed by "/>", so quotes inside survive.
      const std::wstring sub = xml.GetSubDoc();
      const size_t at = sub.find(L"LyricContent=\"");
      if (at != std::wstring::npos) {
        // 14 is the length of the search text LyricContent=" including its quote.
        const size_t from = at + 14;
        const size_t to = sub.find(L"\"/>", from);
        if (to != std::wstring::npos)
          entry.strContent = prefix + CMarkup::UnescapeText(sub.c_str() + from, int(to - from));
        else
          entry.strContent = prefix;
      } else {
        entry.strContent = prefix;
      }
      m_entries.push_back(std::move(entry));
    }
  }
  // Zero means that no entry was loaded; path and version may be set all the same.
  return m_entries.empty() ? 0 : 1;
}

std::wstring CZrcParser::GetLyricContent(int type) const {
  for (const auto& entry : m_entries) {
    if (entry.nType == type)
      return entry.strContent;
  }
  return std::wstring();
}

// Changes just the first entry of this type and adds none when the type is absent. m_bModified is
// what lets SaveZrc() without arguments write.
void CZrcParser::SetLyricContent(int type, const std::wstring& text) {
  for (auto& entry : m_entries) {
    if (entry.nType != type)
      continue;
    if (win::CompareNoCase(entry.strContent, text) != 0) {
      entry.strContent = text;
      m_bModified = true;
    }
    return;
  }
}

// Replaces the whole list by a single entry of type 1, whatever type is passed. m_bModified is
// left as it was; SaveZrc() with a path writes without looking at it.
void CZrcParser::AddNewLyricContent(int /*type*/, const std::wstring& text) {
  m_entries.clear();
  m_entries.push_back({1, text});
}

void CZrcParser::Clear() {
  m_entries.clear();
  m_nVersion = 100;
  m_bModified = false;
  m_strPath.clear();
}

std::wstring CZrcParser::BuildPlainDoc(const wchar_t* encoding) const {
  CMarkup xml;
  xml.SetDoc(win::FormatW(L"<?xml version=\"1.0\" encoding=\"%s\"?>\r\n<ZrcInfos>\r\n<ZrcHeadInfo SaveTime=\"%d\" "
                          L"Version=\"100\"/>\r\n<LyricInfo LyricCount=\"%d\">\r\n</LyricInfo>\r\n</ZrcInfos>\r\n",
                          encoding, int(time(nullptr)), int(m_entries.size())));
  xml.FindElem(L"ZrcInfos");
  xml.IntoElem();
  xml.FindElem(L"LyricInfo");
  xml.IntoElem();
  // Element names count from 1, as LoadZrc() expects.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    xml.AddElem(LyricElemName(i + 1).c_str());
    xml.SetAttrib(L"LyricType", m_entries[i].nType);
    xml.SetAttrib(L"LyricContent", m_entries[i].strContent.c_str());
  }
  return xml.GetDoc();
}

int CZrcParser::SaveGbkZrc(const std::wstring& path) {
  CMarkup xml;
  xml.SetDoc(BuildPlainDoc(L"gbk"));
  return xml.Save(path.c_str()) ? 1 : 0;
}

int CZrcParser::SaveZrc(const std::wstring& path, bool encipher) {
  const std::wstring doc = BuildPlainDoc(L"utf-8");
  if (encipher)
    return SaveZrcStringToFile(doc, path);
  CMarkup xml;
  xml.SetDoc(doc);
  return xml.Save(path.c_str()) ? 1 : 0;
}

int CZrcParser::SaveZrc() {
  if (!m_bModified)
    return 1;
  CMarkup xml;
  // Starts from the file as it is now, so that elements and attributes other than those of the
  // entries are carried over. The text begins with its offset line, which SaveZrcStringToFile()
  // takes off again.
  const bool parsed = xml.SetDoc(GetZrcStringFromeFile(m_strPath));
  if (parsed) {
    if (!xml.FindElem(L"ZrcInfos"))
      return 0;
    xml.IntoElem();
    if (!m_entries.empty() && xml.FindElem(L"LyricInfo")) {
      xml.SetAttrib(L"LyricCount", int(m_entries.size()));
      xml.IntoElem();
      for (size_t i = 0; i < m_entries.size(); ++i) {
        const std::wstring name = LyricElemName(i + 1);
        // Each name is searched from the start of the list, so the order of elements in the file
        // does not matter.
        xml.ResetMainPos();
        if (!xml.FindElem(name.c_str())) {
          // New entries go after the last element of the list.
          while (xml.FindElem()) {
          }
          if (!xml.AddElem(name.c_str()))
            continue;
        }
        xml.SetAttrib(L"LyricType", m_entries[i].nType);
        xml.SetAttrib(L"LyricContent", m_entries[i].strContent.c_str());
      }
    }
  }
  SaveZrcStringToFile(xml.GetDoc(), m_strPath);
  return parsed ? 1 : 0;
}

int CZrcParser::SaveZrcStringToFile(const std::wstring& text, const std::wstring& path) {
  std::string utf8 = win::WideToUtf8(text);
  if (utf8.empty())
    return 0;
  // The reader needs a plain offset line before the body: keep the text's own, or write "[offset:0]".
  std::string line = "[offset:0]\n";
  if (IsOffsetLine(utf8)) {
    size_t close = utf8.find(']');
    // The bound keeps the line with its line feed at 98 bytes or less, so the reader takes it in
    // one piece. For "[offset:20]" followed by CR LF, close is 10 and the body starts at 13. A
    // line without a usable bracket stays in the body, behind the default line.
    if (close != std::string::npos && close < kOffsetLineMax - 2) {
      line = utf8.substr(0, close + 1) + "\n";
      size_t rest = close + 1;
      if (utf8.compare(rest, 2, "\r\n") == 0)
        rest += 2;
      else if (utf8.compare(rest, 1, "\n") == 0)
        rest += 1;
      utf8.erase(0, rest);
    }
  }
  // Room from compressBound, so a long body is compressed whole instead of being cut to a fixed buffer.
  uLongf packed = compressBound(uLong(utf8.size()));
  // The 8 extra bytes leave room for rounding up below, even when compression uses the whole
  // bound.
  std::vector<Bytef> body(packed + 8, 0);
  if (melodex::CompressCommon(body.data(), &packed, reinterpret_cast<const Bytef*>(utf8.data()),
                              uLong(utf8.size())) != Z_OK)
    return 0;
  // packed now holds the real length. The cipher gets a multiple of 8, so 1001 bytes become 1008;
  // the zlib stream marks its own end, so the true length is not written.
  const size_t padded = (packed + 7) / 8 * 8;
  body.resize(padded);
  melodex::EncipherLyricBytes(body.data(), int(padded));
  std::string file = line;
  file.append(reinterpret_cast<const char*>(body.data()), body.size());
  return win::WriteFileAtomically(win::ToNativePath(path), file.data(), file.size()) ? 1 : 0;
}
