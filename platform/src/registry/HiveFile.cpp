/*
 * Turns a tree of HiveNode keys into one checksummed byte string and back. SerializeHive flattens
 * the tree with an explicit stack, numbering keys as it emits them, and puts size and checksum in
 * front. ParseHive checks that header before it looks at a record, then attaches each key to a
 * parent already read. It builds a separate tree and swaps it into the caller's root only once the
 * whole payload has parsed, so a failure halfway changes nothing.
 */
#include "registry/HiveFile.h"

#include <string.h>

#include <utility>
#include <vector>

#include "kernel/Utf8.h"

namespace win::detail {
namespace {

constexpr char kMagic[8] = {'V', 'R', 'E', 'G', 'H', 'I', 'V', '1'};
// 8 bytes of magic, 8 of payload size, 4 of CRC and 4 of zero make 24; SerializeHive writes these
// fields one by one, so a new field has to change this too.
constexpr size_t kHeaderSize = 24;
constexpr uint32_t kNoParent = 0xFFFFFFFFu;

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutBytes(std::string& out, std::string_view bytes) {
  PutU32(out, uint32_t(bytes.size()));
  out.append(bytes);
}

// Reads from a bounded view; every getter fails once the view is exhausted.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool AtEnd() const { return rest_.empty(); }
  bool U8(uint8_t& v) {
    if (rest_.empty())
      return false;
    v = uint8_t(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool U32(uint32_t& v) {
    uint64_t w = 0;
    if (!Num(4, w))
      return false;
    v = uint32_t(w);
    return true;
  }
  bool U64(uint64_t& v) { return Num(8, v); }
  // The result is a view into the input, not a copy, so it lasts only as long as the input bytes.
  // After a failure the length may already be consumed, so the caller has to give up rather than
  // read on.
  bool Bytes(size_t max, std::string_view& out) {
    uint32_t n = 0;
    if (!U32(n) || n > max || n > rest_.size())
      return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

 private:
  bool Num(size_t width, uint64_t& v) {
    if (rest_.size() < width)
      return false;
    v = 0;
    // The cast through uint8_t matters where char is signed: a byte 0xFF would otherwise widen to
    // all ones and overwrite the higher bytes.
    for (size_t i = 0; i < width; ++i)
      v |= uint64_t(uint8_t(rest_[i])) << (8 * i);
    rest_.remove_prefix(width);
    return true;
  }
  std::string_view rest_;
};

bool ValidName(const std::wstring& name, size_t maxChars, bool allowEmpty) {
  if (name.size() > maxChars || (!allowEmpty && name.empty()))
    return false;
  return name.find(L'\0') == std::wstring::npos;
}

}  // namespace

// The common reflected CRC-32, as zlib computes it. The table is built once, on first use. Empty
// input gives 0, since the start value is simply inverted back.
uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes)
    crc = table[(crc ^ uint8_t(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string SerializeHive(const HiveNode& root) {
  std::string payload;
  struct Item {
    const HiveNode* node;
    uint32_t parent;
  };
  // The order of popping is the record order, and index counts it. For a root with A (holding A1)
  // and B, the records are root 0, A 1, A1 2, B 3, with A1 naming parent 1 and B parent 0.
  std::vector<Item> stack{{&root, kNoParent}};
  uint32_t index = 0;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    payload.push_back('K');
    PutU32(payload, item.parent);
    PutU64(payload, item.node->id);
    PutU64(payload, item.node->lastWrite);
    PutBytes(payload, WideToUtf8(item.node->name));
    for (const auto& [key, value] : item.node->values) {
      payload.push_back('V');
      PutU32(payload, value.type);
      PutBytes(payload, WideToUtf8(value.name));
      PutBytes(payload, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    }
    // Reverse push keeps children in sorted order in the file; order is not relied on when reading.
    for (auto it = item.node->subkeys.rbegin(); it != item.node->subkeys.rend(); ++it)
      stack.push_back({it->second.get(), index});
    ++index;
  }
  // The header comes last because it needs the finished payload's size and CRC.
  std::string out(kMagic, sizeof(kMagic));
  PutU64(out, payload.size());
  PutU32(out, Crc32(payload));
  PutU32(out, 0);
  out += payload;
  return out;
}

bool ParseHive(std::string_view bytes, HiveNode& root) {
  if (bytes.size() < kHeaderSize || memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    return false;
  Reader header(bytes.substr(sizeof(kMagic), kHeaderSize - sizeof(kMagic)));
  uint64_t size = 0;
  uint32_t crc = 0, zero = 0;
  if (!header.U64(size) || !header.U32(crc) || !header.U32(zero) || zero != 0)
    return false;
  std::string_view payload = bytes.substr(kHeaderSize);
  if (size != payload.size() || Crc32(payload) != crc)
    return false;

  HiveNode parsed;
  struct Placed {
    HiveNode* node;
    size_t depth;
  };
  // Position here is the key's record number, which is how a parent index is looked up. The raw
  // pointers hold because each node lives in its own allocation and `parsed` does not move.
  std::vector<Placed> keys;
  HiveNode* current = nullptr;
  Reader in(payload);
  while (!in.AtEnd()) {
    uint8_t tag = 0;
    in.U8(tag);
    if (tag == 'K') {
      uint32_t parent = 0;
      uint64_t id = 0, lastWrite = 0;
      std::string_view name;
      if (!in.U32(parent) || !in.U64(id) || !in.U64(lastWrite) || !in.Bytes(kMaxKeyNameChars * 4, name))
        return false;
      std::wstring wide = Utf8ToWide(name);
      if (keys.empty()) {
        if (parent != kNoParent || !wide.empty())
          return false;
        current = &parsed;
        current->id = id;
        current->lastWrite = lastWrite;
        keys.push_back({current, 0});
        continue;
      }
      // A parent must already have been read, so records cannot form a cycle or point forward.
      if (parent >= keys.size() || !ValidName(wide, kMaxKeyNameChars, false) || wide.find(L'\\') != wide.npos)
        return false;
      Placed owner = keys[parent];
      if (owner.depth + 1 > kMaxKeyDepth)
        return false;
      auto node = std::make_unique<HiveNode>();
      node->name = wide;
      node->id = id;
      node->lastWrite = lastWrite;
      current = node.get();
      // Two siblings whose names differ only in case, such as "Foo" and "FOO", fold to one map key
      // and make the file invalid.
      if (!owner.node->subkeys.emplace(FoldName(wide), std::move(node)).second)
        return false;
      keys.push_back({current, owner.depth + 1});
    } else if (tag == 'V') {
      uint32_t type = 0;
      std::string_view name, data;
      if (!current || !in.U32(type) || !in.Bytes(kMaxValueNameChars * 4, name) || !in.Bytes(kMaxValueBytes, data))
        return false;
      RegValue value;
      value.name = Utf8ToWide(name);
      if (!ValidName(value.name, kMaxValueNameChars, true))
        return false;
      value.type = type;
      value.data.assign(data.begin(), data.end());
      std::wstring folded = FoldName(value.name);
      if (!current->values.emplace(std::move(folded), std::move(value)).second)
        return false;
    } else {
      return false;
    }
  }
  if (keys.empty())
    return false;
  // After the swap the old subtree belongs to `parsed` and is freed on return, so pointers into
  // the former children of `root` are dead after a successful parse.
  std::swap(root.subkeys, parsed.subkeys);
  std::swap(root.values, parsed.values);
  root.id = parsed.id;
  root.lastWrite = parsed.lastWrite;
  return true;
}

}  // namespace win::detail
