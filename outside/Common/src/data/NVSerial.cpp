/*
 * Turns data objects and arrays into bytes and back. For output, one Writer walks the tree depth
 * first through the public interfaces and appends to a single vector, which Finish puts into a
 * buffer. For input, Start checks the header, then Reader builds a separate tree, and the caller's
 * object is cleared and filled only once the whole input has parsed with no bytes left over.
 * Writer and Reader mirror each other field by field, so a change to the layout has to be made in
 * both.
 */
#include "data/NVSerial.h"

#include <string.h>
#include <win/text.h>

#include <string>
#include <vector>

#include "data/NVArray.h"
#include "data/NVBuffer.h"
#include "data/NVData.h"

namespace nvcommon {
namespace {

// Four characters with no terminating zero, so it is written and compared by explicit length.
constexpr char kMagic[4] = {'N', 'V', 'D', '1'};

// Holds one reference and lets it go at the end of the scope.
template <class T>
struct Ref {
  // Must hold a reference owned by this scope or null; getters fill it directly through &p.
  T* p = nullptr;
  ~Ref() {
    if (p)
      p->Release();
  }
};

// Appends to `out_` without ever taking bytes back. After a failure the vector holds a partial
// stream, which SerializeData and SerializeArray discard.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  // Low byte first whatever the host order: 0x01020304 goes out as 04 03 02 01.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
      out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Bytes(const void* p, size_t n) {
    out_.insert(out_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  // Writes the number of UTF-16 units, then the units without a terminator: "ab" becomes 02 00 00
  // 00 61 00 62 00. A null text is written like an empty one, so the difference is lost on
  // reading.
  bool Text(LPCWSTR text) {
    std::string units = win::ToUtf16LE(text ? text : L"");
    if (units.size() / 2 > 0xFFFFFFFFu)
      return false;
    U32(static_cast<uint32_t>(units.size() / 2));
    Bytes(units.data(), units.size());
    return true;
  }

  HRESULT Object(INVData* data, int depth);
  HRESULT Array(INVArray* array, int depth);

  std::vector<uint8_t> out_;
};

// Writes its own kind byte, the entry count, then key, kind and value for each entry. The top
// value has depth 1 and every object or array inside adds one, so an object within an array within
// an object is at depth 3. The limit also ends the recursion if an object contains itself.
HRESULT Writer::Object(INVData* data, int depth) {
  if (depth > kNVSerialMaxDepth)
    return E_INVALIDARG;
  U8(NVSERIAL_OBJECT);
  const DWORD count = data->GetCount();
  U32(count);
  for (DWORD i = 0; i < count; ++i) {
    LPCWSTR key = nullptr;
    if (FAILED(data->GetKeyAt(i, &key)) || !Text(key))
      return E_FAIL;
    const DWORD type = data->GetType(key);
    switch (type) {
      case NVDATA_BOOL: {
        BOOL v = FALSE;
        data->GetBool(key, &v);
        U8(NVDATA_BOOL);
        U8(v ? 1 : 0);
        break;
      }
      // Both kinds share the four-byte form; the kind byte written first lets Reader choose
      // between PutUInt and PutInt.
      case NVDATA_UINT:
      case NVDATA_INT: {
        UINT v = 0;
        data->GetUInt(key, &v);
        U8(static_cast<uint8_t>(type));
        U32(v);
        break;
      }
      case NVDATA_INT64: {
        LONGLONG v = 0;
        data->GetInt64(key, &v);
        U8(NVDATA_INT64);
        U64(static_cast<uint64_t>(v));
        break;
      }
      case NVDATA_STRING:
      case NVDATA_METADATA: {
        LPCWSTR v = nullptr;
        data->GetString(key, &v);
        U8(static_cast<uint8_t>(type));
        if (!Text(v))
          return E_FAIL;
        break;
      }
      case NVDATA_BUFFER: {
        Ref<INVBuffer> b;
        if (FAILED(data->GetBuffer(key, &b.p)))
          return E_FAIL;
        U8(NVDATA_BUFFER);
        U32(b.p->GetSize());
        Bytes(b.p->GetData(), b.p->GetSize());
        break;
      }
      // No kind byte is written here, because Object and Array start with their own, and that byte
      // serves as the entry's kind. Writing NVDATA_INTERFACE as well would shift everything after
      // it.
      case NVDATA_INTERFACE: {
        Ref<INVData> sub;
        Ref<INVArray> array;
        HRESULT hr;
        if (SUCCEEDED(data->GetData(key, &sub.p)) && sub.p)
          hr = Object(sub.p, depth + 1);
        else if (SUCCEEDED(data->GetArray(key, &array.p)) && array.p)
          hr = Array(array.p, depth + 1);
        else
          hr = E_NOTIMPL;  // other interfaces have no serialised form
        if (FAILED(hr))
          return hr;
        break;
      }
      // An unknown kind fails the whole call. Skipping the entry would leave the count and key
      // already written without a value.
      default:
        return E_NOTIMPL;
    }
  }
  return S_OK;
}

// Elements carry no key, only a complete object each, kind byte included. The array and its
// elements count as separate levels of depth.
HRESULT Writer::Array(INVArray* array, int depth) {
  if (depth > kNVSerialMaxDepth)
    return E_INVALIDARG;
  U8(NVSERIAL_ARRAY);
  const DWORD count = array->GetCount();
  U32(count);
  for (DWORD i = 0; i < count; ++i) {
    Ref<INVData> item;
    if (FAILED(array->GetAt(i, &item.p)))
      return E_FAIL;
    HRESULT hr = Object(item.p, depth + 1);
    if (FAILED(hr))
      return hr;
  }
  return S_OK;
}

// A cursor over bytes it does not own, which must outlive it. `p_` and `left_` always move
// together, and each read compares its length with `left_` before touching the input.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), left_(n) {}

  bool Take(void* out, size_t n) {
    if (n > left_)
      return false;
    if (n)
      memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool U8(uint8_t* v) { return Take(v, 1); }
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Take(b, 4))
      return false;
    *v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
  }
  bool U64(uint64_t* v) {
    // Low half first, which matches the byte order of Writer::U64.
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi))
      return false;
    *v = uint64_t{hi} << 32 | lo;
    return true;
  }
  // The length is compared with `left_ / 2` so that nothing is multiplied before the check: with 7
  // bytes left, 3 units pass and 4 are refused. The cursor moves past the units only after their
  // content is accepted.
  bool Text(std::wstring* text) {
    uint32_t units;
    if (!U32(&units) || units > left_ / 2)
      return false;
    *text = win::FromUtf16LE(p_, size_t{units} * 2);
    // A zero unit would cut the text where it is used, and a lone surrogate would not come back as it was.
    if (text->find(L'\0') != std::wstring::npos || win::ToUtf16LE(*text) != std::string_view(
                                                         reinterpret_cast<const char*>(p_), size_t{units} * 2))
      return false;
    p_ += size_t{units} * 2;
    left_ -= size_t{units} * 2;
    return true;
  }
  size_t Left() const { return left_; }

  // `kind` was read already.
  bool Object(NVData* data, int depth);
  bool Array(NVArray* array, int depth);

 private:
  const uint8_t* p_;
  size_t left_;
};

// Fills `data`, which the callers create empty. On false it may be partly filled, so the caller
// has to drop it.
bool Reader::Object(NVData* data, int depth) {
  if (depth > kNVSerialMaxDepth)
    return false;
  // The bound stops a false count before the loop starts: with 20 bytes left after the count, at
  // most 3 entries are accepted.
  uint32_t count;
  // Every entry takes at least 4 (key) + 1 (kind) + 1 bytes.
  if (!U32(&count) || count > left_ / 6)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::wstring key;
    uint8_t kind;
    // A key that already has a type is a duplicate and makes the input malformed; otherwise the
    // later value would replace the earlier one.
    if (!Text(&key) || !U8(&kind) || data->GetType(key.c_str()) != NVDATA_NONE)
      return false;
    switch (kind) {
      case NVDATA_BOOL: {
        uint8_t v;
        // Only 0 and 1 are accepted, the two values Writer produces.
        if (!U8(&v) || v > 1)
          return false;
        data->PutBool(key.c_str(), v);
        break;
      }
      case NVDATA_UINT:
      case NVDATA_INT: {
        uint32_t v;
        if (!U32(&v))
          return false;
        if (kind == NVDATA_UINT)
          data->PutUInt(key.c_str(), v);
        else
          data->PutInt(key.c_str(), static_cast<INT>(v));
        break;
      }
      case NVDATA_INT64: {
        uint64_t v;
        if (!U64(&v))
          return false;
        data->PutInt64(key.c_str(), static_cast<LONGLONG>(v));
        break;
      }
      case NVDATA_STRING:
      case NVDATA_METADATA: {
        std::wstring v;
        if (!Text(&v))
          return false;
        if (kind == NVDATA_STRING)
          data->PutString(key.c_str(), v.c_str());
        else
          data->PutMetadata(key.c_str(), v.c_str());
        break;
      }
      // The size is checked against the remaining input before `p_` is passed on, and the cursor
      // then skips the payload by hand because Take is not used.
      case NVDATA_BUFFER: {
        uint32_t size;
        if (!U32(&size) || size > left_)
          return false;
        data->PutBuffer(key.c_str(), p_, size);
        p_ += size;
        left_ -= size;
        break;
      }
      case NVSERIAL_OBJECT: {
        // The new child starts with a reference held here, released on success and failure alike.
        // After success the entry's own reference keeps the child alive; after failure the partial
        // child goes away.
        auto* sub = new NVData;
        bool ok = Object(sub, depth + 1);
        if (ok)
          data->PutData(key.c_str(), sub);
        sub->Release();
        if (!ok)
          return false;
        break;
      }
      // Same ownership as for a nested object: the local reference is dropped on both paths.
      case NVSERIAL_ARRAY: {
        auto* sub = new NVArray;
        bool ok = Array(sub, depth + 1);
        if (ok)
          data->PutArray(key.c_str(), sub);
        sub->Release();
        if (!ok)
          return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// The kind byte of each element is consumed here because Object expects it to be read already. An
// array directly inside an array is refused, in line with Writer::Array, which writes only
// objects.
bool Reader::Array(NVArray* array, int depth) {
  if (depth > kNVSerialMaxDepth)
    return false;
  uint32_t count;
  // Every element takes at least 1 (kind) + 4 (count) bytes.
  if (!U32(&count) || count > left_ / 5)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind;
    if (!U8(&kind) || kind != NVSERIAL_OBJECT)
      return false;
    auto* item = new NVData;
    bool ok = Object(item, depth + 1);
    if (ok)
      array->Add(item);
    item->Release();
    if (!ok)
      return false;
  }
  return true;
}

// Sets `*bytes` only on success and passes the buffer's first reference to the caller. The size
// test comes before the cast to DWORD, which would otherwise cut off the high bits.
HRESULT Finish(Writer& w, INVBuffer** bytes) {
  auto* b = new NVBuffer;
  HRESULT hr = w.out_.size() > 0xFFFFFFFFu ? E_OUTOFMEMORY : b->SetData(w.out_.data(), static_cast<DWORD>(w.out_.size()));
  if (FAILED(hr)) {
    b->Release();
    return hr;
  }
  *bytes = b;
  return S_OK;
}

// Checks the magic and the top kind, and leaves the reader at the top value's payload.
bool Start(Reader& r, uint8_t kind) {
  char magic[4];
  uint8_t top;
  // The kind must match what the caller wants, so a serialised array given to LoadData is refused.
  return r.Take(magic, 4) && memcmp(magic, kMagic, 4) == 0 && r.U8(&top) && top == kind;
}

// Moves every entry of `from` into `to` (which is empty).
void MoveEntries(NVData* from, INVData* to) {
  // Entries are read and put again, not removed from `from`, so the index stays valid throughout
  // and the keys keep their order.
  for (DWORD i = 0; i < from->GetCount(); ++i) {
    LPCWSTR key = nullptr;
    from->GetKeyAt(i, &key);
    switch (from->GetType(key)) {
      case NVDATA_BOOL: {
        BOOL v;
        from->GetBool(key, &v);
        to->PutBool(key, v);
        break;
      }
      case NVDATA_UINT: {
        UINT v;
        from->GetUInt(key, &v);
        to->PutUInt(key, v);
        break;
      }
      case NVDATA_INT: {
        INT v;
        from->GetInt(key, &v);
        to->PutInt(key, v);
        break;
      }
      case NVDATA_INT64: {
        LONGLONG v;
        from->GetInt64(key, &v);
        to->PutInt64(key, v);
        break;
      }
      case NVDATA_STRING:
      case NVDATA_METADATA: {
        LPCWSTR v;
        from->GetString(key, &v);
        if (from->GetType(key) == NVDATA_STRING)
          to->PutString(key, v);
        else
          to->PutMetadata(key, v);
        break;
      }
      case NVDATA_BUFFER: {
        Ref<INVBuffer> b;
        from->GetBuffer(key, &b.p);
        to->PutBuffer(key, b.p->GetData(), b.p->GetSize());
        break;
      }
      // Reader::Object stores no interfaces other than data objects and arrays, so these two
      // attempts cover what a loaded tree can contain.
      case NVDATA_INTERFACE: {
        Ref<INVData> sub;
        Ref<INVArray> array;
        if (SUCCEEDED(from->GetData(key, &sub.p)))
          to->PutData(key, sub.p);
        else if (SUCCEEDED(from->GetArray(key, &array.p)))
          to->PutArray(key, array.p);
        break;
      }
    }
  }
}

}  // namespace

// An empty object gives 9 bytes: 4 of magic, 1 kind and a count of 4 zero bytes. On failure after
// the pointer check, `*bytes` is null.
HRESULT SerializeData(INVData* data, INVBuffer** bytes) {
  if (!data || !bytes)
    return E_POINTER;
  *bytes = nullptr;
  Writer w;
  w.Bytes(kMagic, 4);
  HRESULT hr = w.Object(data, 1);
  return FAILED(hr) ? hr : Finish(w, bytes);
}

HRESULT SerializeArray(INVArray* array, INVBuffer** bytes) {
  if (!array || !bytes)
    return E_POINTER;
  *bytes = nullptr;
  Writer w;
  w.Bytes(kMagic, 4);
  HRESULT hr = w.Array(array, 1);
  return FAILED(hr) ? hr : Finish(w, bytes);
}

// Null `bytes` with size 0 passes the pointer check, then fails on the missing magic with
// E_INVALIDARG.
HRESULT LoadData(INVData* data, const void* bytes, DWORD size) {
  if (!data || (!bytes && size))
    return E_POINTER;
  Reader r(static_cast<const uint8_t*>(bytes), size);
  auto* loaded = new NVData;
  // The order matters: Start consumes the 5 header bytes, Object the payload, and only then does a
  // nonzero remainder mean trailing bytes, which are refused.
  bool ok = Start(r, NVSERIAL_OBJECT) && r.Object(loaded, 1) && r.Left() == 0;
  if (ok) {
    // Clearing waits until parsing has succeeded, so malformed input leaves the caller's entries
    // as they were.
    data->Clear();
    MoveEntries(loaded, data);
  }
  loaded->Release();
  return ok ? S_OK : E_INVALIDARG;
}

// Follows LoadData: parse into a separate array first, then replace the contents of `array`.
HRESULT LoadArray(INVArray* array, const void* bytes, DWORD size) {
  if (!array || (!bytes && size))
    return E_POINTER;
  Reader r(static_cast<const uint8_t*>(bytes), size);
  auto* loaded = new NVArray;
  bool ok = Start(r, NVSERIAL_ARRAY) && r.Array(loaded, 1) && r.Left() == 0;
  if (ok) {
    array->Clear();
    // Each element is added in its original order, while the Ref drops the reference taken by
    // GetAt at the end of every pass.
    for (DWORD i = 0; i < loaded->GetCount(); ++i) {
      Ref<INVData> item;
      loaded->GetAt(i, &item.p);
      array->Add(item.p);
    }
  }
  loaded->Release();
  return ok ? S_OK : E_INVALIDARG;
}

}  // namespace nvcommon
