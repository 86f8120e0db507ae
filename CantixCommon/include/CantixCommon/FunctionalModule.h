#pragma once
// Feature switches turned on by a marker file "<name>.ini" beside the executable. Each answer is cached for the
// process (a marker made later is not seen). One thread; no lock.
#include <map>

#include <win/text.h>
#include <win/types.h>

class FunctionalModule {
 public:
  static BOOL IsDirectLoadLocalZrcFile();

 private:
  static FunctionalModule& GetInstance();
  BOOL IsAvailable(const CStringW& name);

  std::map<std::wstring, BOOL> m_switches;
};
