#pragma once
// A settings file of sections and key = value lines, loaded whole into memory once (code page 936 text) and
// answered from its tables. Sections are kept in file order and neither merged nor de-duplicated; lookups take
// the first section and key that match without case. One object, one thread; copyable.
#include <win/text.h>
#include <win/types.h>

#include <utility>
#include <vector>

class CIniFileParser {
 public:
  struct tagSectionData {
    CStringW name;
    std::vector<std::pair<CStringW, CStringW>> pairs;
  };

  CIniFileParser() = default;
  virtual ~CIniFileParser() = default;

  BOOL ParseIniFile(const wchar_t* path);
  int GetIntValue(const wchar_t* section, const wchar_t* name, int defaultValue) const;
  CStringW GetStrValue(const wchar_t* section, const wchar_t* name, const wchar_t* defaultValue) const;
  void Clear() { m_sections.clear(); }
  const std::vector<tagSectionData>& Sections() const { return m_sections; }

 protected:
  BOOL LoadIniFileInfo(HANDLE file);
  BOOL ProcLineData(CStringW line, tagSectionData& current);

 private:
  void Flush(tagSectionData& current);
  const CStringW* Find(const wchar_t* section, const wchar_t* name) const;

  std::vector<tagSectionData> m_sections;
};
