#pragma once
// The shared-memory bitmap of one page's frames: a named 0600 mapping holding a bitmap file image (14-byte
// file header, 40-byte info header with a negative height, 32-bit B G R A pixels top-down from offset 54), so a
// raw copy of the pixels shows the page upright. A frame of the same size is written into the same mapping; a
// new size makes a new one. Handles given to a sink are the sink's; the view stays ours. UI thread only.
#include <win/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace jrclient {

inline constexpr size_t kBmpHeaderBytes = 54;

class OsrMapping {
 public:
  OsrMapping();
  ~OsrMapping();
  OsrMapping(const OsrMapping&) = delete;
  OsrMapping& operator=(const OsrMapping&) = delete;

  // Writes the frame; returns the mapping's handle, or null when no mapping could be made.
  HANDLE Write(const uint8_t* bgra, int width, int height, size_t stride);
  // The sink took (or refused) the handle that Write returned.
  void SetHandedOver(bool taken) { handedOver_ = taken; }
  const std::wstring& name() const { return name_; }

 private:
  void Drop();

  std::wstring prefix_;
  std::wstring name_;
  unsigned serial_ = 0;
  HANDLE handle_ = nullptr;
  bool handedOver_ = false;
  void* view_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace jrclient
