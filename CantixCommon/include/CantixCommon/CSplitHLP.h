#pragma once
// Reads and rewrites key=value&key=value texts (query and option strings). Values are form-encoded in code page
// 936; keys are taken and written as they stand. Stateless: every operation may be called from any thread.
#include <map>

#include <win/cstring.h>

class CSplitHLP {
 public:
  typedef std::map<CStringW, CStringW> MapInfo;  // key order, case-sensitive

  ~CSplitHLP() {}

  static std::string CharToHex(char c);
  static void URLEncode(CStringW& text);
  static void URLDecode(CStringW& text);
  // FALSE when the text has no "=" or begins with one (the outs are not touched).
  static BOOL EqualSplit(const CStringW& pair, CStringW& key, CStringW& value);
  static BOOL String2Map(const CStringW& text, MapInfo* map);
  static BOOL Map2String(const MapInfo& map, CStringW& text);

  static int ToIntValue(const CStringW& text);
  static unsigned int ToUintValue(const CStringW& text);
  static double ToDoubleValue(const CStringW& text);

  // TRUE with the decoded value when the key is present; else FALSE and the out is not touched.
  static BOOL GetIntValue(const CStringW& text, const CStringW& key, int& value);
  static BOOL GetUintValue(const CStringW& text, const CStringW& key, unsigned int& value);
  static BOOL GetDoubleValue(const CStringW& text, const CStringW& key, double& value);
  static BOOL GetStringValue(const CStringW& text, const CStringW& key, CStringW& value);

  // Set the key's value and write the whole text back, pairs sorted by key.
  static BOOL SaveIntValue(CStringW& text, const CStringW& key, int value);
  static BOOL SaveUintValue(CStringW& text, const CStringW& key, unsigned int value);
  static BOOL SaveDoubleValue(CStringW& text, const CStringW& key, double value);
  static BOOL SaveStringValue(CStringW& text, const CStringW& key, const CStringW& value);
};
