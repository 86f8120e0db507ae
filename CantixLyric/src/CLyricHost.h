#pragma once
// The lyric host behind ILyricHost: owns the three records of its last load. One thread at a time.
#include <CantixLyric/ILyricHost.h>
#include <CantixLyric/LyricRecords.h>

#include <memory>
#include <string>

class CLyricHost final : public ILyricHost {
 public:
  HRESULT LoadLyric(const wchar_t* mainPath, const wchar_t* transPath, const wchar_t* romaPath) override;
  HRESULT GetLyric(const LyricInfo** mainLyric, const LyricInfo** transLyric, const LyricInfo** romaLyric) override;

  // The record of one lyric file; null when it cannot be read or holds no timed line.
  static std::unique_ptr<LyricInfo> LoadFile(const std::wstring& path);
  // The lyric text of a file: the first entry of type 1 of a Zrc lyric (else its first entry), or else the file
  // read as text in UTF-8 or the ANSI code page. Empty when the file cannot be read.
  static std::wstring ReadLyricText(const std::wstring& path);

 private:
  std::unique_ptr<LyricInfo> m_main;
  std::unique_ptr<LyricInfo> m_trans;
  std::unique_ptr<LyricInfo> m_roma;
};
