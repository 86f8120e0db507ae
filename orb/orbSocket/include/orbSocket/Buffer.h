#pragma once
// Byte buffers that travel by reference from a host to a socket and back. A buffer handed to a socket belongs
// to the loop thread until the operation that took it completes.
#include <orbSocket/RefCount.h>

namespace orbsocket {

class IConstBuffer : public IRefCount {
 public:
  virtual const char* GetBuf() const = 0;
  virtual int GetLength() const = 0;
  virtual int GetCapacity() const = 0;
  virtual bool IsEmpty() const = 0;
  // Own length − len when the lengths differ; else −1, 0 or 1 as the bytes compare (unsigned).
  virtual int Compare(const void* data, int len) const = 0;
};

class IMutableBuffer : public IConstBuffer {
 public:
  using IConstBuffer::GetBuf;
  virtual char* GetBuf() = 0;
  virtual bool Resize(int length) = 0;
  virtual bool Reserve(int capacity) = 0;
  virtual bool CopyFrom(const void* data, int len) = 0;
  virtual bool Append(const void* data, int len) = 0;
};

bool CreateBuffer(IMutableBuffer** out);
bool CreateBuffer(RefPtr<IMutableBuffer>& out);

// A buffer by value: copies copy the bytes, so two wrappers never share one implementation.
class Buffer {
 public:
  Buffer();
  Buffer(const Buffer& other);
  Buffer& operator=(const Buffer& other);
  ~Buffer();

  const char* GetBuf() const;
  char* GetBuf();
  int GetLength() const;
  int GetCapacity() const;
  bool IsEmpty() const;
  int Compare(const void* data, int len) const;
  bool Reserve(int capacity);
  bool Resize(int length);
  bool CopyFrom(const void* data, int len);
  bool Append(const void* data, int len);

  operator IConstBuffer*() const;
  operator IMutableBuffer*();
  operator const IMutableBuffer*() const;

 private:
  IMutableBuffer* m_impl;
};

}  // namespace orbsocket
