#pragma once
// CZrcParser: reads and writes lyric files of the "Zrc" format.
//
// A file is either plain XML (root ZrcInfos, optionally after an offset line such as "[offset:0]") or a plain
// offset line followed by an enciphered body: the XML as UTF-8, compressed with zlib, zero-padded to 8 bytes and
// enciphered with the lyric DES variant in three passes under the keys of <CantixCommon/LyricKeys.h>. Lyric
// files come from the service and are outside input: sizes and counts read from a file are checked against the
// data before they size anything. A parser belongs to one thread at a time; it keeps no shared state.
#include <cstddef>
#include <string>
#include <vector>

struct ZrcLyricEntry {
  int nType = 0;
  std::wstring strContent;
};

class CZrcParser {
 public:
  // The most bytes of a lyric document a file may hold after its offset line, plain or enciphered.
  static const size_t kMaxBodyBytes = 8u << 20;

  CZrcParser();

  // The file's lyric text: for plain XML the offset line (or "[offset:0]") and the document text; for an
  // enciphered file the offset line and the inflated body. Empty when the file is unreadable or unknown.
  std::wstring GetZrcStringFromeFile(const std::wstring& path);
  // Clears, remembers the path and reads the entries; 1 when at least one entry was read, else 0.
  int LoadZrc(const std::wstring& path);
  // Content of the first entry of that type; empty when none.
  std::wstring GetLyricContent(int type) const;
  // Replaces the first entry of that type when the text differs ignoring letter case, and marks the parser
  // modified.
  void SetLyricContent(int type, const std::wstring& text);
  // Empties the list and adds one entry of type 1.
  void AddNewLyricContent(int type, const std::wstring& text);
  void Clear();

  // Plain form declared "gbk" (written in code page 936); 1, or 0 when the file could not be written.
  int SaveGbkZrc(const std::wstring& path);
  // Plain form declared "utf-8"; enciphered when `encipher`.
  int SaveZrc(const std::wstring& path, bool encipher);
  // Writes the changed entries back into the file last loaded, enciphered; the parse result (1 when nothing
  // was modified).
  int SaveZrc();
  // Writes the text enciphered: its offset line (or "[offset:0]") in plain, then the body. The old file stays
  // when writing fails. 1 on success.
  int SaveZrcStringToFile(const std::wstring& text, const std::wstring& path);

  // UTF-8 when the bytes pass DetectUTF8 below, else the ANSI code page; stops at the first zero.
  static std::wstring ConverString(const std::string& bytes);
  static int DecodeCharUTF8(const char*& p, const char* end);
  // As CMarkup::DetectUTF8, but true only when at least one multi-byte sequence was found.
  static bool DetectUTF8(const char* text, int length, int* count);

  const std::vector<ZrcLyricEntry>& GetEntries() const { return m_entries; }
  int GetVersion() const { return m_nVersion; }
  bool IsModified() const { return m_bModified; }

 private:
  std::vector<ZrcLyricEntry> m_entries;
  int m_nVersion = 100;
  bool m_bModified = false;
  std::wstring m_strPath;
  std::wstring BuildPlainDoc(const wchar_t* encoding) const;
};
