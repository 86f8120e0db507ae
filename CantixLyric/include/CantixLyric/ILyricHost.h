#pragma once
// The lyric host: loads a song's main lyric, its translation and its romanisation and hands out one record for
// each (<CantixLyric/LyricRecords.h>). Made by CreateLyricHost, deleted by DestroyLyricHost
// (<CantixLyric/CantixLyric.h>). A host belongs to one thread at a time. Declaration order is slot order.
#include <win/types.h>

struct LyricInfo;

class ILyricHost {
 public:
  // Loads the three files (null or empty: none). A file may be a Zrc lyric (plain XML or enciphered) or timed
  // text in UTF-8 or the ANSI code page. The records of the previous load are freed first. Negative when the main
  // file cannot be read or holds no timed line; a translation or romanisation that cannot be read only gives a
  // null record.
  virtual HRESULT LoadLyric(const wchar_t* mainPath, const wchar_t* transPath, const wchar_t* romaPath) = 0;
  // The records of the last load, each null when there is none; E_INVALIDARG for a null out pointer. They stay
  // the host's and live until the next LoadLyric or DestroyLyricHost.
  virtual HRESULT GetLyric(const LyricInfo** mainLyric, const LyricInfo** transLyric, const LyricInfo** romaLyric) = 0;

 protected:
  ~ILyricHost() = default;
};
