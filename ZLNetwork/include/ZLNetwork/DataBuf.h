#pragma once
// The growable byte buffer inside every packet. It owns its storage or is attached to outside memory (never
// freed by it). Growth goes by powers of two, at most 1 MiB a step, up to 50 MiB. A failed allocation gives false
// and leaves the buffer as it was.
#include <ZLNetwork/noncopyable.h>
#include <stdint.h>

namespace fund {

class DataBuf : public noncopyable {
 public:
  DataBuf() = default;
  DataBuf(char* data, uint32_t length);
  ~DataBuf() override;

  virtual void Attach(char* data, uint32_t length);
  virtual void Rewind();
  // The bytes written so far; `start` receives where they begin.
  virtual uint32_t GetData(char*& start);
  virtual bool AttachAll(char* data, uint32_t length);

  bool Reserve(uint32_t n);
  bool Append(const char* source, uint32_t length);
  bool Grow(uint32_t need);
  uint32_t Capacity() const { return m_capacity; }
  // Where the next bytes go and how many fit, for a receive straight into the buffer; Commit counts them in.
  char* Tail(uint32_t* room) {
    *room = static_cast<uint32_t>(m_end - m_write);
    return m_write;
  }
  void Commit(uint32_t n) { m_write += n; }
  // Exchanges the two buffers' storage and contents: a reader hands its bytes over without copying them.
  void Swap(DataBuf& other);

 private:
  char* m_storage = nullptr;
  char* m_write = nullptr;
  char* m_start = nullptr;
  char* m_end = nullptr;
  uint32_t m_capacity = 0;
};

// The smallest power of two not below x; 0 for 0.
uint32_t NextPow2(uint32_t x);

}  // namespace fund
