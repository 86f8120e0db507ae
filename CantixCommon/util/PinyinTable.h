#pragma once
// The reading tables of the pinyin conversion (generated data, see gen_pinyin_table.py).
namespace melodex::pinyin {

constexpr int kSyllableCount = 407;
constexpr int kLeadFirst = 0x81, kLeadLast = 0xFE, kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr int kTrailCount = kTrailLast - kTrailFirst + 1;                      // 191
constexpr int kCellCount = (kLeadLast - kLeadFirst + 1) * kTrailCount;         // 24066

// Syllable n (1..407) is kSyllables[n - 1]; its initial letter (1 = a .. 26 = z, 0 for the empty one) is
// kInitials[n - 1].
extern const char* const kSyllables[kSyllableCount];
extern const unsigned char kInitials[kSyllableCount];
// Indexed by (lead - 0x81) * 191 + (trail - 0x40): a syllable number, or 0 for no reading.
extern const int kCharSyllable[kCellCount];

// The syllable of the code-page-936 character (lead, trail); null when it has none (outside the ranges
// included, and numbers outside 1..407).
inline int SyllableNumber(unsigned lead, unsigned trail) {
  if (lead < unsigned(kLeadFirst) || lead > unsigned(kLeadLast) || trail < unsigned(kTrailFirst) ||
      trail > unsigned(kTrailLast))
    return 0;
  int n = kCharSyllable[(lead - kLeadFirst) * kTrailCount + (trail - kTrailFirst)];
  return (n >= 1 && n <= kSyllableCount) ? n : 0;
}
inline const char* Syllable(unsigned lead, unsigned trail) {
  int n = SyllableNumber(lead, trail);
  return n ? kSyllables[n - 1] : nullptr;
}

}  // namespace melodex::pinyin
