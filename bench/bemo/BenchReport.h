#pragma once
// What every benchmark of this folder prints: min / median / max of a series and the load average beside it.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bemobench {

inline void PrintRatio(const char* what, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("ratio %s = %.2f (min %.2f, max %.2f over %zu rounds)  load average %.2f %.2f %.2f\n", what,
         ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size(), load[0], load[1], load[2]);
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bemobench
