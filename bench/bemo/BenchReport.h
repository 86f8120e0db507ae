#pragma once
// The report line of the benchmarks of this folder (and of those that include it): min / median / max of a series,
// whether the sides alternated, and the load average beside it. One implementation for all: common/Ratios.h.
#include <vector>

#include "../common/Ratios.h"

namespace bemobench {

inline void PrintRatio(const char* what, std::vector<double> ratios,
                       vocora::bench::Turns turns = vocora::bench::Turns::kAlternated) {
  vocora::bench::PrintRatio(what, std::move(ratios), turns);
}

inline double Median(std::vector<double> v) { return vocora::bench::Median(std::move(v)); }

}  // namespace bemobench
