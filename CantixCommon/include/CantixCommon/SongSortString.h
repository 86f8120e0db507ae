#pragma once
// Song-name ordering: Chinese names by the Latin initial of each character's reading (code page 936), then Latin
// letters, then digits, then everything else. The comparison objects are not a strict weak order across classes
// (a name starting with z and one starting with 0 are equivalent, while z-names order before 1-names); sort with
// std::stable_sort or std::list::sort, which stay within bounds whatever the comparator says.
#include <win/cstring.h>
#include <win/types.h>

namespace melodex {

BOOL IsSongNameLessByCHN(const CStringW& a, const CStringW& b);
BOOL IsSongNameBiggerByCHN(const CStringW& a, const CStringW& b);

struct SongSortString_less {
  BOOL operator()(const CStringW& a, const CStringW& b) const;
};

struct SongSortString_bigger {
  BOOL operator()(const CStringW& a, const CStringW& b) const;
};

}  // namespace melodex
