#pragma once
// The engine's data objects: byte buffers (INVBuffer), key/value records (INVData) and the metadata readers
// that controls use on the attributes a layout gives them.
//
// INVData keeps entries under wide keys (compared with case, kept in the order they were first set). Each entry
// has one kind (NVDATA_*); setting a key again replaces its value and kind. Numeric kinds read as each other
// (bool, int, uint, int64; an int read of an int64 takes its low 32 bits); text, buffers and interfaces read
// only as their own kind. Metadata text (NVDATA_METADATA) is what the element engine stores for a layout
// attribute; it reads as text, and as a number or a boolean only through Util::Metadata.
//
// Reads answer S_OK, or E_FAIL when the key is absent or of a kind that does not read as the one asked (the
// out value is then untouched), or E_POINTER for a null out pointer.
//
// Threads: an object is used by one thread at a time (event data lives on the UI thread); the reference count
// may be touched from any thread.
#include <Common/NVString.h>
#include <win/com.h>

// Entry kinds, as INVData::GetType and INVValue::GetType report them.
#define NVDATA_NONE 0
#define NVDATA_BOOL 1
#define NVDATA_UINT 3
#define NVDATA_INT 4  // 32-bit signed; its value bytes are the 4 bytes of the int
#define NVDATA_INT64 5
#define NVDATA_STRING 7
#define NVDATA_BUFFER 8
#define NVDATA_METADATA 9  // text of a layout attribute
#define NVDATA_INTERFACE 10

// A byte buffer: its own memory, or caller memory attached to it (then it neither frees nor grows that memory).
struct INVBuffer : public IUnknown {
  // Copies `size` bytes into own memory (null data with size 0 empties it); an attached block is let go first.
  STDMETHOD(SetData)(const void* data, DWORD size) = 0;
  STDMETHOD_(BYTE*, GetData)() = 0;
  STDMETHOD_(DWORD, GetSize)() = 0;
  // Own memory: grows (zero-filled) or shrinks to `size`. An attached block may only shrink (E_INVALIDARG else).
  STDMETHOD(SetSize)(DWORD size) = 0;
  // Lends caller memory of `size` bytes to the buffer until Detach (or another Attach / SetData).
  STDMETHOD(Attach)(void* memory, DWORD size) = 0;
  // Drops an attached block; the buffer is then empty. S_FALSE when nothing was attached.
  STDMETHOD(Detach)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVBuffer, "{B3C224B9-08CD-4798-9A6C-2524A6A5E8BE}")

// One entry's value as bytes: a bool is 4 bytes (0 or 1), int and uint 4, int64 8, text the UTF-16LE units
// without terminator, a buffer its bytes, an interface the pointer's bytes.
struct INVValue : public IUnknown {
  STDMETHOD_(DWORD, GetType)() = 0;
  STDMETHOD_(const BYTE*, GetBytes)() = 0;
  STDMETHOD_(DWORD, GetSize)() = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVValue, "{FCEED887-4F27-4EC3-BF4D-8ADD5B61CED5}")

struct INVArray;

struct INVData : public IUnknown {
  STDMETHOD(PutBool)(LPCWSTR key, BOOL value) = 0;
  STDMETHOD(GetBool)(LPCWSTR key, BOOL* value) = 0;
  STDMETHOD(PutInt)(LPCWSTR key, INT value) = 0;
  STDMETHOD(GetInt)(LPCWSTR key, INT* value) = 0;
  STDMETHOD(PutUInt)(LPCWSTR key, UINT value) = 0;
  STDMETHOD(GetUInt)(LPCWSTR key, UINT* value) = 0;
  STDMETHOD(PutInt64)(LPCWSTR key, LONGLONG value) = 0;
  STDMETHOD(GetInt64)(LPCWSTR key, LONGLONG* value) = 0;
  // Null text stores the empty text.
  STDMETHOD(PutString)(LPCWSTR key, LPCWSTR value) = 0;
  // The text stays owned by the object, valid until the key is set again or removed or the object goes.
  STDMETHOD(GetString)(LPCWSTR key, LPCWSTR* value) = 0;
  STDMETHOD(PutBuffer)(LPCWSTR key, const void* data, DWORD size) = 0;
  // A new buffer holding a copy of the bytes (the caller releases it).
  STDMETHOD(GetBuffer)(LPCWSTR key, INVBuffer** buffer) = 0;
  // Keeps the object (one reference) as the interface `iid`; null stores an empty interface entry.
  STDMETHOD(PutInterface)(LPCWSTR key, REFIID iid, IUnknown* object) = 0;
  // QueryInterface of the kept object for `iid`; E_NOINTERFACE when it has none, E_FAIL when empty or absent.
  STDMETHOD(GetInterface)(LPCWSTR key, REFIID iid, void** object) = 0;
  STDMETHOD(PutMetadata)(LPCWSTR key, LPCWSTR text) = 0;

  // NVDATA_NONE for an absent key.
  STDMETHOD_(DWORD, GetType)(LPCWSTR key) = 0;
  STDMETHOD(GetValue)(LPCWSTR key, INVValue** value) = 0;
  // S_FALSE when the key was absent.
  STDMETHOD(Remove)(LPCWSTR key) = 0;
  STDMETHOD(Clear)() = 0;
  STDMETHOD_(DWORD, GetCount)() = 0;
  // The key at `index` in the order keys were first set (owned by the object, as GetString's text).
  STDMETHOD(GetKeyAt)(DWORD index, LPCWSTR* key) = 0;

  // Sub-objects and arrays: interface entries kept as INVData / INVArray (one reference each).
  STDMETHOD(PutData)(LPCWSTR key, INVData* data) = 0;
  STDMETHOD(GetData)(LPCWSTR key, INVData** data) = 0;
  STDMETHOD(PutArray)(LPCWSTR key, INVArray* array) = 0;
  STDMETHOD(GetArray)(LPCWSTR key, INVArray** array) = 0;
  // The object in the serialised layout (below) in a new buffer. E_NOTIMPL when an entry is an interface other
  // than a data object or an array, E_INVALIDARG when sub-objects nest deeper than kNVSerialMaxDepth (or hold
  // themselves).
  STDMETHOD(Serialize)(INVBuffer** bytes) = 0;
  // Replaces the entries with those of a serialised object. A negative result (E_INVALIDARG) for malformed
  // bytes, and the object is then left as it was.
  STDMETHOD(Load)(const void* bytes, DWORD size) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVData, "{EC4DDA9B-B1FA-4A15-BE6F-EF9572FDB590}")

// An ordered array of data objects (one reference to each).
struct INVArray : public IUnknown {
  STDMETHOD_(DWORD, GetCount)() = 0;
  STDMETHOD(Add)(INVData* data) = 0;
  // index <= count; E_INVALIDARG else.
  STDMETHOD(Insert)(DWORD index, INVData* data) = 0;
  // A reference to the element (the caller releases it); E_INVALIDARG past the end.
  STDMETHOD(GetAt)(DWORD index, INVData** data) = 0;
  STDMETHOD(RemoveAt)(DWORD index) = 0;
  STDMETHOD(Clear)() = 0;
  STDMETHOD(Serialize)(INVBuffer** bytes) = 0;
  STDMETHOD(Load)(const void* bytes, DWORD size) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(INVArray, "{5B7F0F52-4C0B-4F3E-9C1D-6E2A8B3D7A41}")

// Serialised layout of data objects and arrays (little-endian, nothing between the fields):
//   document := "NVD1" value                 (an object for INVData::Load, an array for INVArray::Load)
//   value    := kind:u8 payload
//     NVDATA_BOOL 1: u8 0 or 1       NVDATA_UINT 3: u32     NVDATA_INT 4: i32     NVDATA_INT64 5: i64
//     NVDATA_STRING 7, NVDATA_METADATA 9: text              NVDATA_BUFFER 8: u32 size, the bytes
//     NVSERIAL_OBJECT 0x20: u32 count, count x (text key, value)
//     NVSERIAL_ARRAY 0x21: u32 count, count x value (each an object)
//   text     := u32 units, that many UTF-16LE code units (well-formed UTF-16, no zero unit)
// A reader checks every count and size against the bytes left, refuses unknown kinds, repeated keys, trailing
// bytes and nesting deeper than kNVSerialMaxDepth objects and arrays.
#define NVSERIAL_OBJECT 0x20
#define NVSERIAL_ARRAY 0x21
constexpr int kNVSerialMaxDepth = 64;

namespace Util::Data {

// An empty data object (one reference, the caller's). FALSE (and *data null) only for a null out pointer.
BOOL CreateNVData(INVData** data);
// An empty buffer.
BOOL CreateNVBuffer(INVBuffer** buffer);
// An empty array.
BOOL CreateNVArray(INVArray** array);

}  // namespace Util::Data

namespace Util::Metadata {

// The text of a metadata or string entry in new memory that the caller frees with FreeData. FALSE (and *text
// null) when the entry is absent or of another kind, or `data` is null.
BOOL Get(INVData* data, LPCWSTR key, LPWSTR* text);
// An integer: metadata text in decimal (optional sign, within INT) or hexadecimal ("0x...", at most 32 bits, taken
// as the bit pattern: "0xFF000000" is a colour), blanks around it allowed and nothing else; or a numeric entry.
// Anything else counts as absent (FALSE).
BOOL Get(INVData* data, LPCWSTR key, INT* value);
// A boolean: metadata text "1"/"0", "true"/"false", "yes"/"no" (any case) or an integer text (non-zero is TRUE);
// or a numeric entry.
BOOL GetBOOL(INVData* data, LPCWSTR key, BOOL* value);
// Frees what Get gave; null is ignored.
void FreeData(void* memory);

}  // namespace Util::Metadata
