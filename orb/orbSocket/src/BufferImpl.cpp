/*
 * Keeps a growable block of bytes behind a reference count. BufferImpl gets its room through
 * Reserve, and Resize and Append change the length only once the room is there. Buffer owns one
 * reference to such an object and forwards to it, while CreateBuffer hands the object out
 * directly. Growth may move the block, so a pointer from GetBuf holds only until the next call
 * that can enlarge it.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <orbSocket/Buffer.h>

namespace orbsocket {
namespace {

class BufferImpl : public IMutableBuffer, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ~BufferImpl() override { free(m_data); }

  const char* GetBuf() const override { return m_data; }
  char* GetBuf() override { return m_data; }
  int GetLength() const override { return m_length; }
  int GetCapacity() const override { return m_capacity; }
  bool IsEmpty() const override { return m_length == 0; }

  // Orders by length before content: length 3 against 5 gives -2 without reading a byte. Only
  // equal lengths reach memcmp, whose result is cut to -1, 0 or 1.
  int Compare(const void* data, int len) const override {
    if (m_length != len)
      return m_length - len;
    if (len == 0)
      return 0;
    int r = memcmp(m_data, data, static_cast<size_t>(len));
    return r == 0 ? 0 : (r < 0 ? -1 : 1);
  }

  // Never shrinks, and asks for at least 16 bytes, so even Reserve(0) on a new buffer allocates.
  // When realloc fails, the old block is still valid and stays in m_data.
  bool Reserve(int capacity) override {
    int target = std::max(capacity, 16);
    if (m_capacity < target) {
      char* grown = static_cast<char*>(realloc(m_data, static_cast<size_t>(target)));
      if (!grown)
        return false;
      m_data = grown;
      m_capacity = target;
    }
    return true;
  }

  bool Resize(int length) override {
    if (length < 0 || !Reserve(length))
      return false;
    m_length = length;
    return true;
  }

  bool CopyFrom(const void* data, int len) override {
    if (len == 0)
      return true;
    if (len < 0 || !data || !Resize(len))
      return false;
    memmove(m_data, data, static_cast<size_t>(len));
    return true;
  }

  bool Append(const void* data, int len) override {
    if (len < 0 || (len > 0 && !data))
      return false;
    int need = m_length + len;
    // Reserving twice the need keeps repeated appends from reallocating each time: 10 bytes held
    // in 16 plus 10 more need 20, so 40 are reserved.
    if (m_capacity < need && !Reserve(2 * need))
      return false;
    if (len > 0)
      memmove(m_data + m_length, data, static_cast<size_t>(len));
    m_length = need;
    return true;
  }

 private:
  char* m_data = nullptr;
  int m_length = 0;
  int m_capacity = 0;
};

}  // namespace

bool CreateBuffer(IMutableBuffer** out) {
  if (!out)
    return false;
  *out = new BufferImpl();
  return true;
}

bool CreateBuffer(RefPtr<IMutableBuffer>& out) {
  out.Reset();
  // Attach, not assignment: the new object already counts one reference, and a second would keep
  // it from being deleted.
  out.Attach(new BufferImpl());
  return true;
}

Buffer::Buffer() : m_impl(new BufferImpl()) {}
Buffer::Buffer(const Buffer& other) : m_impl(new BufferImpl()) { m_impl->CopyFrom(other.GetBuf(), other.GetLength()); }
Buffer& Buffer::operator=(const Buffer& other) {
  if (this != &other)
    m_impl->CopyFrom(other.GetBuf(), other.GetLength());
  return *this;
}
Buffer::~Buffer() { m_impl->Release(); }

const char* Buffer::GetBuf() const { return static_cast<const IMutableBuffer*>(m_impl)->GetBuf(); }
char* Buffer::GetBuf() { return m_impl->GetBuf(); }
int Buffer::GetLength() const { return m_impl->GetLength(); }
int Buffer::GetCapacity() const { return m_impl->GetCapacity(); }
bool Buffer::IsEmpty() const { return m_impl->IsEmpty(); }
int Buffer::Compare(const void* data, int len) const { return m_impl->Compare(data, len); }
bool Buffer::Reserve(int capacity) { return m_impl->Reserve(capacity); }
bool Buffer::Resize(int length) { return m_impl->Resize(length); }
bool Buffer::CopyFrom(const void* data, int len) { return m_impl->CopyFrom(data, len); }
bool Buffer::Append(const void* data, int len) { return m_impl->Append(data, len); }
Buffer::operator IConstBuffer*() const { return m_impl; }
Buffer::operator IMutableBuffer*() { return m_impl; }
Buffer::operator const IMutableBuffer*() const { return m_impl; }

}  // namespace orbsocket
