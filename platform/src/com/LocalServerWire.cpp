// The frames of local servers (LocalServerWire.h).
#include "com/LocalServerWire.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <win/text.h>

namespace win::detail::wire {

// Shifts make the bytes little-endian whatever the host's order: 0x01020304 is stored as 04 03 02
// 01.
void Writer::U32(uint32_t v) {
  BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  b_.insert(b_.end(), b, b + 4);
}

// Low byte first as well: VT_VARIANT | VT_BYREF, 0x400C, is stored as 0C 40.
void Writer::U16(uint16_t v) {
  b_.push_back(BYTE(v));
  b_.push_back(BYTE(v >> 8));
}

// Adds no length, so the reader must already know `n`, as it does for the fixed size of an IID.
void Writer::Bytes(const void* p, size_t n) {
  auto* c = static_cast<const BYTE*>(p);
  b_.insert(b_.end(), c, c + n);
}

// Null and empty text stay distinct: null is the marker alone, empty is length 0. SysStringLen
// keeps zeros inside the text, which a search for a terminator would cut off.
void Writer::Text(BSTR s) {
  if (!s) {
    U32(kNullText);
    return;
  }
  Text(std::wstring(s, SysStringLen(s)));
}

// The length counts bytes, not characters: "ab" becomes 4 and then 61 00 62 00, eight bytes in
// all.
void Writer::Text(const std::wstring& s) {
  std::string bytes = win::ToUtf16LE(s);
  U32(uint32_t(bytes.size()));
  Bytes(bytes.data(), bytes.size());
}

uint32_t Reader::U32() {
  BYTE b[4] = {};
  if (!Bytes(b, 4))
    return 0;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t Reader::U16() {
  BYTE b[2] = {};
  if (!Bytes(b, 2))
    return 0;
  return uint16_t(b[0] | b[1] << 8);
}

bool Reader::Bytes(void* out, size_t n) {
  // pos_ never passes n_, so the subtraction cannot wrap, while pos_ + n could. The failure
  // sticks: with 6 bytes, a first U32 succeeds, a second finds 2 left and fails, and so does every
  // later read. Callers can thus read several fields and test ok() once.
  if (!ok_ || n > n_ - pos_) {
    ok_ = false;
    memset(out, 0, n);
    return false;
  }
  memcpy(out, p_ + pos_, n);
  pos_ += n;
  return true;
}

bool Reader::Text(std::wstring* out) {
  uint32_t n = U32();
  // UTF-16 units are two bytes, so an odd length is a bad field. The null marker is refused too;
  // the BSTR overload handles it before calling this one.
  if (!ok_ || n == kNullText || n % 2 || n > n_ - pos_) {
    ok_ = false;
    return false;
  }
  *out = win::FromUtf16LE(p_ + pos_, n);
  pos_ += n;
  return true;
}

bool Reader::Text(BSTR* out) {
  *out = nullptr;
  // Looks at the length, then goes back so that the other overload can read the whole field. If
  // the look itself failed, ok_ stays false and that overload fails as well.
  size_t mark = pos_;
  if (U32() == kNullText && ok_)
    return true;
  pos_ = mark;
  std::wstring s;
  if (!Text(&s))
    return false;
  *out = SysAllocStringLen(s.data(), UINT(s.size()));
  // A failed allocation returns false although ok() is still true, so callers must test the return
  // value.
  return *out != nullptr;
}

namespace {

// The kind a value travels as, and a pointer to the value itself (through a by-reference one).
HRESULT PutPlain(Writer& w, VARTYPE vt, const void* value, const ExportObject& exportObject) {
  switch (vt) {
    case VT_EMPTY:
      return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_UI4:
      w.U32(*static_cast<const uint32_t*>(value));
      return S_OK;
    case VT_BOOL:
      w.U16(uint16_t(*static_cast<const VARIANT_BOOL*>(value)));
      return S_OK;
    case VT_BSTR:
      w.Text(*static_cast<const BSTR*>(value));
      return S_OK;
    case VT_DISPATCH: {
      IDispatch* d = *static_cast<IDispatch* const*>(value);
      // A null object needs no exporter and travels as id 0.
      if (d && !exportObject)
        return DISP_E_BADVARTYPE;
      w.U32(d ? exportObject(d) : 0);
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

// The kind is written before the value is checked, so after a failure the writer can hold half a
// field and its frame must not be sent.
HRESULT PutVariant(Writer& w, const VARIANT& v, const ExportObject& exportObject) {
  VARTYPE vt = v.vt;
  // Both kinds are written: a reference to a VARIANT holding VT_I4 5 becomes 0C 40, 03 00, 05 00
  // 00 00. An inner by-reference value is refused, which keeps the recursion to one step.
  if (vt == (VT_VARIANT | VT_BYREF)) {
    if (!v.pvarVal || (v.pvarVal->vt & VT_BYREF))
      return DISP_E_BADVARTYPE;
    w.U16(vt);
    return PutVariant(w, *v.pvarVal, exportObject);
  }
  bool byref = vt & VT_BYREF;
  VARTYPE base = VARTYPE(vt & ~VT_BYREF);
  if (byref && !v.byref)
    return E_POINTER;
  w.U16(vt);
  // The plain members of the union share one address, so &v.lVal serves for each kind.
  return PutPlain(w, base, byref ? v.byref : static_cast<const void*>(&v.lVal), exportObject);
}

// `out` is emptied first and gets its kind only at the end, so a failure leaves it VT_EMPTY with
// nothing to free.
HRESULT GetVariant(Reader& r, VARIANT* out, VARTYPE* sent, const ImportObject& importObject) {
  VariantInit(out);
  VARTYPE vt = r.U16();
  if (!r.ok())
    return E_INVALIDARG;
  *sent = vt;
  if (vt == (VT_VARIANT | VT_BYREF)) {
    VARTYPE inner = 0;
    HRESULT hr = GetVariant(r, out, &inner, importObject);
    // PutVariant writes a plain kind inside a VARIANT reference, so a by-reference one here is a
    // bad field, and the value already read is freed.
    if (SUCCEEDED(hr) && (inner & VT_BYREF)) {
      VariantClear(out);
      hr = DISP_E_BADVARTYPE;
    }
    return hr;
  }
  VARTYPE base = VARTYPE(vt & ~VT_BYREF);
  switch (base) {
    case VT_EMPTY:
      break;
    case VT_I4:
    case VT_INT:
    case VT_UI4:
      out->ulVal = r.U32();
      break;
    case VT_BOOL:
      out->boolVal = VARIANT_BOOL(r.U16());
      break;
    case VT_BSTR:
      if (!r.Text(&out->bstrVal))
        return E_INVALIDARG;
      break;
    case VT_DISPATCH: {
      uint32_t id = r.U32();
      if (id && !importObject)
        return DISP_E_BADVARTYPE;
      out->pdispVal = id && r.ok() ? importObject(id) : nullptr;
      if (id && !out->pdispVal)
        return E_INVALIDARG;
      break;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
  if (!r.ok()) {
    VariantClear(out);
    return E_INVALIDARG;
  }
  // The flag survives only in *sent: for 0x4003, *sent is 0x4003 and out->vt is VT_I4.
  out->vt = base;
  return S_OK;
}

bool WriteFrame(int fd, const Writer& w) {
  const std::vector<BYTE>& d = w.data();
  if (d.size() > kMaxFrame)
    return false;
  Writer head;
  head.U32(uint32_t(d.size()));
  std::vector<BYTE> all = head.data();
  all.insert(all.end(), d.begin(), d.end());
  size_t sent = 0;
  while (sent < all.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

namespace {
// A recv of 0 means the peer has closed and counts as failure, even after part of the data. On a
// non-blocking socket it waits in steps of 100 ms with no overall limit. For n = 0 it succeeds
// without reading.
bool ReadAll(int fd, BYTE* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = recv(fd, p + got, n - got, 0);
    if (k > 0) {
      got += size_t(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{fd, POLLIN, 0};
      poll(&pf, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}
}  // namespace

bool ReadFrame(int fd, std::vector<BYTE>* frame) {
  BYTE head[4];
  if (!ReadAll(fd, head, 4))
    return false;
  uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  // Tested before the resize, so a bad length cannot ask for up to 4 GB.
  if (n > kMaxFrame)
    return false;
  frame->resize(n);
  return ReadAll(fd, frame->data(), n);
}

}  // namespace win::detail::wire
