#pragma once
// The values of the "write_filter_beauty" live-room report (filled by the live camera manager): five numbers and
// two narrow texts in the ANSI code page. The report sends the first, second, fifth and fourth numbers as "int1",
// "int2", "int4", "int5" and the texts as "str1", "str2"; the third number is not reported.
#include <stdint.h>

#include <string>

struct BeautifyReportInfo {
  int32_t nFirst = 0;
  int32_t nSecond = 0;
  int32_t nThird = 0;
  int32_t nFourth = 0;
  int32_t nFifth = 0;
  std::string strFirst;
  std::string strSecond;
};
