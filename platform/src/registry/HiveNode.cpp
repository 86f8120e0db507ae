/*
 * Supplies what a hive tree needs from its nodes: case-blind child lookup, a fingerprint for
 * noticing changes, fresh key ids and the current time. Lookup relies on FoldName having produced
 * the map keys, so both sides must fold the same way.
 */
#include "registry/HiveNode.h"

#include <locale.h>
#include <sys/random.h>
#include <time.h>
#include <wctype.h>

#include <atomic>
#include <random>

namespace win::detail {
namespace {

// Full Unicode upper-casing needs a UTF-8 locale; the "C" locale only folds ASCII.
locale_t FoldLocale() {
  // Built once and kept for the process; it is null if neither locale can be made, and FoldName
  // then folds ASCII only.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

void Mix(uint64_t& h, const void* data, size_t n) {
  auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
}
void MixNum(uint64_t& h, uint64_t v) {
  Mix(h, &v, sizeof(v));
}
void MixText(uint64_t& h, const std::wstring& s) {
  // The length goes in first so that "ab" followed by "c" does not hash like "a" followed by "bc".
  MixNum(h, s.size());
  Mix(h, s.data(), s.size() * sizeof(wchar_t));
}

void DigestInto(const HiveNode& node, bool subtree, DWORD filter, uint64_t& h) {
  MixNum(h, node.id);
  if (filter & REG_NOTIFY_CHANGE_LAST_SET) {
    MixNum(h, node.lastWrite);
    for (const auto& [key, value] : node.values) {
      MixText(h, value.name);
      MixNum(h, value.type);
      MixNum(h, value.data.size());
      Mix(h, value.data.data(), value.data.size());
    }
  }
  for (const auto& [key, child] : node.subkeys) {
    if (filter & REG_NOTIFY_CHANGE_NAME)
      MixText(h, child->name);
    if (subtree)
      DigestInto(*child, subtree, filter, h);  // depth is bounded by kMaxKeyDepth
  }
}

}  // namespace

HiveNode* HiveNode::FindChild(std::wstring_view name) const {
  auto it = subkeys.find(FoldName(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

uint64_t HiveNode::Digest(bool subtree, DWORD filter) const {
  uint64_t h = 14695981039346656037ull;
  DigestInto(*this, subtree, filter, h);
  return h;
}

std::wstring FoldName(std::wstring_view name) {
  std::wstring out(name);
  locale_t loc = FoldLocale();
  // Folding is one character to one character, so the length never changes.
  for (wchar_t& c : out) {
    if (c < 0x80)
      c = (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    else if (loc)
      c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
  }
  return out;
}

uint64_t NewKeyId() {
  uint64_t id = 0;
  // The loop draws again on 0 and 1, the reserved ids.
  while (id <= 1) {
    if (getrandom(&id, sizeof(id), 0) != sizeof(id)) {
      static std::atomic<uint64_t> counter{std::random_device{}()};
      id = (counter.fetch_add(0x9E3779B97F4A7C15ull) ^ uint64_t(time(nullptr))) * 0xBF58476D1CE4E5B9ull;
    }
  }
  return id;
}

uint64_t FileTimeNow() {
  timespec ts{};
  // One second and 500 ns after 1970 gives 116444736000000000 + 10000000 + 5.
  clock_gettime(CLOCK_REALTIME, &ts);
  // 1601-01-01 to 1970-01-01 in 100 ns units.
  return 116444736000000000ull + uint64_t(ts.tv_sec) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

}  // namespace win::detail
