/*
 * Turns each path into text, the text into a record, and lends the records out as raw pointers. A
 * file is tried as a Zrc lyric first and read as plain text when that fails. LoadLyric drops all
 * three records before it reads anything, so a failed load never leaves an earlier song's lyric
 * behind.
 */
#include "src/CLyricHost.h"

#include <CantixCommon/CFile.h>
#include <CantixCommon/ZrcParser.h>
#include <CantixLyric/CLyricTextParser.h>

#include <new>
#include <vector>

namespace {

// A timed-text file has the bound of a Zrc lyric's body; a larger one is refused rather than read.
const DWORD kTextFileMax = DWORD(CZrcParser::kMaxBodyBytes);

}  // namespace

std::wstring CLyricHost::ReadLyricText(const std::wstring& path) {
  CZrcParser zrc;
  if (zrc.LoadZrc(path)) {
    const auto& entries = zrc.GetEntries();
    for (const ZrcLyricEntry& entry : entries) {
      if (entry.nType == 1)
        return entry.strContent;
    }
    return entries.front().strContent;
  }
  ZL::CFile file;
  std::vector<BYTE> bytes;
  // The size is tested before Read, so an oversized file never fills the buffer; one exactly at
  // the limit is accepted.
  if (!file.Open(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ) || file.GetSize() > kTextFileMax ||
      !file.Read(bytes))
    return std::wstring();
  return CZrcParser::ConverString(std::string(bytes.begin(), bytes.end()));
}

std::unique_ptr<LyricInfo> CLyricHost::LoadFile(const std::wstring& path) {
  const std::wstring text = ReadLyricText(path);
  // An unreadable file and an empty one look the same here, and both end as a null record.
  if (text.empty())
    return nullptr;
  auto lyric = std::make_unique<LyricInfo>();
  if (!CLyricTextParser::Parse(text, *lyric))
    return nullptr;
  return lyric;
}

HRESULT CLyricHost::LoadLyric(const wchar_t* mainPath, const wchar_t* transPath, const wchar_t* romaPath) {
  m_main.reset();
  m_trans.reset();
  m_roma.reset();
  try {
    // A null or empty main path is no failure: the record stays null and the other two files are
    // still loaded.
    if (mainPath && *mainPath) {
      m_main = LoadFile(mainPath);
      if (!m_main)
        return E_FAIL;
    }
    if (transPath && *transPath)
      m_trans = LoadFile(transPath);
    if (romaPath && *romaPath)
      m_roma = LoadFile(romaPath);
  } catch (const std::bad_alloc&) {
    // Memory can run out after some records are already stored; dropping all three keeps a partial
    // set from being handed out.
    m_main.reset();
    m_trans.reset();
    m_roma.reset();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CLyricHost::GetLyric(const LyricInfo** mainLyric, const LyricInfo** transLyric, const LyricInfo** romaLyric) {
  // Checked before the first write, so a refused call changes none of the caller's pointers.
  if (!mainLyric || !transLyric || !romaLyric)
    return E_INVALIDARG;
  *mainLyric = m_main.get();
  *transLyric = m_trans.get();
  *romaLyric = m_roma.get();
  return S_OK;
}
