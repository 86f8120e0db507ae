/*
 * Keeps typed values in a vector that is searched from the front, so keys are case-sensitive and
 * are listed in the order they were first put. Each Put method passes through Slot, which empties
 * an existing entry in place or appends one. An object that is displaced goes into a Released
 * local, which outlives the changes to the entry. The text and key pointers given out lead into
 * the entries, so they last only until the data object changes.
 */
#include "data/NVData.h"

#include <string.h>
#include <win/text.h>

#include "data/NVBuffer.h"
#include "data/NVSerial.h"
#include "data/NVValue.h"

namespace nvcommon {

NVData::~NVData() {
  Clear();
}

// A null key finds nothing, so the getters fail on it. The pointer returned is invalid once
// entries_ grows or shrinks.
NVData::Entry* NVData::Find(LPCWSTR key) {
  if (key == nullptr)
    return nullptr;
  for (Entry& e : entries_)
    if (e.key == key)
      return &e;
  return nullptr;
}

void NVData::Drop(Entry& e, Released& old) {
  // The object is handed over, not released on the spot, as its destructor could come back to a
  // half-cleared entry. The key stays, so Slot can refill the entry.
  old.object = e.object;
  e.object = nullptr;
  e.type = NVDATA_NONE;
  e.number = 0;
  e.text.clear();
  e.bytes.clear();
  e.iid = IID{};
}

NVData::Entry* NVData::Slot(LPCWSTR key, Released& old) {
  // The Put methods turn this null into E_INVALIDARG.
  if (key == nullptr)
    return nullptr;
  if (Entry* e = Find(key)) {
    Drop(*e, old);
    return e;
  }
  entries_.push_back(Entry{});
  entries_.back().key = key;
  return &entries_.back();
}

HRESULT NVData::ReadNumber(LPCWSTR key, LONGLONG* out) {
  Entry* e = Find(key);
  if (!e)
    return E_FAIL;
  // The numeric kinds share one field and can be read as one another; text, buffers and interfaces
  // do not convert.
  switch (e->type) {
    case NVDATA_BOOL:
    case NVDATA_INT:
    case NVDATA_UINT:
    case NVDATA_INT64:
      *out = e->number;
      return S_OK;
  }
  return E_FAIL;
}

HRESULT NVData::PutNumber(LPCWSTR key, DWORD type, LONGLONG value) {
  Released old;
  Entry* e = Slot(key, old);
  if (!e)
    return E_INVALIDARG;
  e->type = type;
  e->number = value;
  return S_OK;
}

template <class T>
HRESULT NVData::GetNumber(LPCWSTR key, T* value) {
  if (!value)
    return E_POINTER;
  // An INT64 of 0x100000005 read as INT gives 5, and a UINT of 0xFFFFFFFF gives -1. Widening keeps
  // the value: an INT of -1 reads as -1 in INT64. On failure *value is untouched.
  LONGLONG n;
  HRESULT hr = ReadNumber(key, &n);
  if (SUCCEEDED(hr))
    *value = static_cast<T>(static_cast<uint64_t>(n));  // the low bits, as the narrower kinds keep them
  return hr;
}

STDMETHODIMP NVData::PutBool(LPCWSTR key, BOOL value) {
  return PutNumber(key, NVDATA_BOOL, value ? 1 : 0);
}
STDMETHODIMP NVData::PutInt(LPCWSTR key, INT value) {
  return PutNumber(key, NVDATA_INT, value);
}
STDMETHODIMP NVData::PutUInt(LPCWSTR key, UINT value) {
  return PutNumber(key, NVDATA_UINT, value);
}
STDMETHODIMP NVData::PutInt64(LPCWSTR key, LONGLONG value) {
  return PutNumber(key, NVDATA_INT64, value);
}

STDMETHODIMP NVData::GetBool(LPCWSTR key, BOOL* value) {
  // Read at full width, because 0x100000000 must count as TRUE although its low 32 bits are zero.
  LONGLONG n = 0;
  HRESULT hr = value ? GetNumber(key, &n) : E_POINTER;
  if (SUCCEEDED(hr))
    *value = n != 0 ? TRUE : FALSE;
  return hr;
}
STDMETHODIMP NVData::GetInt(LPCWSTR key, INT* value) {
  return GetNumber(key, value);
}
STDMETHODIMP NVData::GetUInt(LPCWSTR key, UINT* value) {
  return GetNumber(key, value);
}
STDMETHODIMP NVData::GetInt64(LPCWSTR key, LONGLONG* value) {
  return GetNumber(key, value);
}

STDMETHODIMP NVData::PutString(LPCWSTR key, LPCWSTR value) {
  Released old;
  Entry* e = Slot(key, old);
  if (!e)
    return E_INVALIDARG;
  e->type = NVDATA_STRING;
  // Null is stored as empty text, so the key exists afterwards.
  e->text = value ? value : L"";
  return S_OK;
}

STDMETHODIMP NVData::GetString(LPCWSTR key, LPCWSTR* value) {
  if (!value)
    return E_POINTER;
  // Metadata reads as text too. The caller must copy the text to keep it beyond the next change.
  Entry* e = Find(key);
  if (!e || (e->type != NVDATA_STRING && e->type != NVDATA_METADATA))
    return E_FAIL;
  *value = e->text.c_str();
  return S_OK;
}

STDMETHODIMP NVData::PutBuffer(LPCWSTR key, const void* data, DWORD size) {
  if (data == nullptr && size != 0)
    return E_POINTER;
  Released old;
  Entry* e = Slot(key, old);
  if (!e)
    return E_INVALIDARG;
  e->type = NVDATA_BUFFER;
  e->bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  return S_OK;
}

STDMETHODIMP NVData::GetBuffer(LPCWSTR key, INVBuffer** buffer) {
  if (!buffer)
    return E_POINTER;
  Entry* e = Find(key);
  if (!e || e->type != NVDATA_BUFFER)
    return E_FAIL;
  // The caller gets a copy with a reference of its own, so later changes on either side do not
  // show on the other.
  auto* b = new NVBuffer;
  HRESULT hr = b->SetData(e->bytes.data(), static_cast<DWORD>(e->bytes.size()));
  if (FAILED(hr)) {
    b->Release();
    return hr;
  }
  *buffer = b;
  return S_OK;
}

STDMETHODIMP NVData::PutInterface(LPCWSTR key, REFIID iid, IUnknown* object) {
  Released old;
  Entry* e = Slot(key, old);
  if (!e)
    return E_INVALIDARG;
  e->type = NVDATA_INTERFACE;
  e->iid = iid;
  // When the same object is put again, the reference held in old lasts until the return, which is
  // after the new AddRef.
  e->object = object;
  if (object)
    object->AddRef();
  return S_OK;
}

STDMETHODIMP NVData::GetInterface(LPCWSTR key, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  Entry* e = Find(key);
  // A null object can be stored: GetType then says NVDATA_INTERFACE, but reading it fails here.
  if (!e || e->type != NVDATA_INTERFACE || !e->object)
    return E_FAIL;
  *object = nullptr;
  // The object itself decides which interfaces it gives; the iid stored with the entry is not
  // compared. The resulting reference is the caller's.
  return e->object->QueryInterface(iid, object);
}

STDMETHODIMP NVData::PutMetadata(LPCWSTR key, LPCWSTR text) {
  Released old;
  Entry* e = Slot(key, old);
  if (!e)
    return E_INVALIDARG;
  e->type = NVDATA_METADATA;
  e->text = text ? text : L"";
  return S_OK;
}

STDMETHODIMP_(DWORD) NVData::GetType(LPCWSTR key) {
  Entry* e = Find(key);
  return e ? e->type : NVDATA_NONE;
}

STDMETHODIMP NVData::GetValue(LPCWSTR key, INVValue** value) {
  if (!value)
    return E_POINTER;
  *value = nullptr;
  Entry* e = Find(key);
  if (!e)
    return E_FAIL;
  std::vector<BYTE> bytes;
  auto append = [&bytes](const void* p, size_t n) {
    bytes.insert(bytes.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  };
  switch (e->type) {
    case NVDATA_BOOL:
    case NVDATA_INT:
    case NVDATA_UINT: {
      // The narrow kinds give four bytes, the low half of the number: an INT of -1 becomes FF FF
      // FF FF.
      uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(e->number));
      append(&v, 4);
      break;
    }
    case NVDATA_INT64: {
      int64_t v = e->number;
      append(&v, 8);
      break;
    }
    case NVDATA_STRING:
    case NVDATA_METADATA: {
      // Converted so that the bytes do not depend on the platform's width of wchar_t.
      std::string utf16 = win::ToUtf16LE(e->text);
      append(utf16.data(), utf16.size());
      break;
    }
    case NVDATA_BUFFER:
      bytes = e->bytes;
      break;
    case NVDATA_INTERFACE:
      // Copies the pointer itself, not the object, and takes no reference at this point.
      append(&e->object, sizeof(e->object));
      break;
  }
  *value = new NVValue(e->type, std::move(bytes));
  return S_OK;
}

STDMETHODIMP NVData::Remove(LPCWSTR key) {
  if (!key)
    return E_INVALIDARG;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      Released old;
      // Moved out and erased first, so the entry is gone from the list before its object is let
      // go. A missing key gives S_FALSE, which still passes SUCCEEDED.
      Entry gone = std::move(*it);
      entries_.erase(it);
      Drop(gone, old);
      return S_OK;
    }
  }
  return S_FALSE;
}

STDMETHODIMP NVData::Clear() {
  // The list is empty before the first object goes, so a destructor that calls back sees a
  // consistent, empty data object.
  std::vector<Entry> gone;
  gone.swap(entries_);
  for (Entry& e : gone) {
    Released old;
    Drop(e, old);
  }
  return S_OK;
}

STDMETHODIMP_(DWORD) NVData::GetCount() {
  return static_cast<DWORD>(entries_.size());
}

STDMETHODIMP NVData::GetKeyAt(DWORD index, LPCWSTR* key) {
  if (!key)
    return E_POINTER;
  // Remove moves later keys down by one, so a loop that removes while it enumerates should run
  // from the last index to the first.
  if (index >= entries_.size())
    return E_INVALIDARG;
  *key = entries_[index].key.c_str();
  return S_OK;
}

STDMETHODIMP NVData::PutData(LPCWSTR key, INVData* data) {
  // Nested data is an ordinary interface entry: it is shared by reference, not copied, and GetType
  // reports NVDATA_INTERFACE.
  return PutInterface(key, win::uuidof<INVData>(), data);
}

STDMETHODIMP NVData::GetData(LPCWSTR key, INVData** data) {
  // GetInterface checks for a null target. When the key is absent or of another kind, *data keeps
  // its old value.
  return GetInterface(key, win::uuidof<INVData>(), reinterpret_cast<void**>(data));
}

STDMETHODIMP NVData::PutArray(LPCWSTR key, INVArray* array) {
  return PutInterface(key, win::uuidof<INVArray>(), array);
}

STDMETHODIMP NVData::GetArray(LPCWSTR key, INVArray** array) {
  return GetInterface(key, win::uuidof<INVArray>(), reinterpret_cast<void**>(array));
}

STDMETHODIMP NVData::Serialize(INVBuffer** bytes) {
  return SerializeData(this, bytes);
}

STDMETHODIMP NVData::Load(const void* bytes, DWORD size) {
  return LoadData(this, bytes, size);
}

}  // namespace nvcommon
