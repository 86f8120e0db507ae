#pragma once
// Internal: the frames that local-server clients and servers exchange (win/localserver.h). A frame is a 32-bit
// length (little-endian, at most kMaxFrame) and that many bytes: an operation and its fields, or an answer.
#include <win/oleauto.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win::detail::wire {

constexpr uint32_t kMaxFrame = 16u * 1024 * 1024;
constexpr uint32_t kNullText = 0xFFFFFFFFu;
enum Op : uint32_t { kCreate = 1, kNames = 2, kInvoke = 3, kRelease = 4, kQuery = 5 };

class Writer {
 public:
  void U32(uint32_t v);
  void I32(int32_t v) { U32(uint32_t(v)); }
  void U16(uint16_t v);
  void Bytes(const void* p, size_t n);
  // A BSTR's text as UTF-16LE with its length; kNullText for a null one.
  void Text(BSTR s);
  void Text(const std::wstring& s);
  const std::vector<BYTE>& data() const { return b_; }

 private:
  std::vector<BYTE> b_;
};

// Reads fields in order; a read past the end (or a bad field) leaves ok() false and gives zeros.
class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  uint32_t U32();
  int32_t I32() { return int32_t(U32()); }
  uint16_t U16();
  bool Bytes(void* out, size_t n);
  // A text field as a new BSTR (null for kNullText); false on a bad field.
  bool Text(BSTR* out);
  bool Text(std::wstring* out);
  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == n_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// How interfaces cross: the server turns an object it hands out into an id (0 for null), the client turns an
// id into a proxy. The client sends no objects: only a null one.
using ExportObject = std::function<uint32_t(IDispatch*)>;
using ImportObject = std::function<IDispatch*(uint32_t)>;

// Writes a value (by-reference values as what they point at, flagged); DISP_E_BADVARTYPE for a kind that does
// not travel. `exportObject` null: interfaces other than null ones do not travel.
HRESULT PutVariant(Writer& w, const VARIANT& v, const ExportObject& exportObject);
// Reads a plain value into `out` (owned by the caller: VariantClear frees it). A by-reference value read here
// becomes a plain value; *sent is the kind as it was sent. `importObject` null: only null interfaces are accepted.
HRESULT GetVariant(Reader& r, VARIANT* out, VARTYPE* sent, const ImportObject& importObject);

// Blocking frame I/O on a stream socket; false when the peer has gone or the frame is bad (too long, cut).
bool WriteFrame(int fd, const Writer& w);
bool ReadFrame(int fd, std::vector<BYTE>* frame);

}  // namespace win::detail::wire
