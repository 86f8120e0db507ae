/*
 * Keeps a page's latest frame in named shared memory laid out as a BMP file. Write builds a new
 * mapping and header when the size changes and otherwise refreshes only the pixels, while Drop
 * tears the old mapping down. Who closes the handle depends on handedOver_, which the caller sets
 * after Write and Drop reads and resets.
 */
#include "OsrMapping.h"

#include <win/process.h>
#include <win/sync.h>
#include <win/text.h>

#include <atomic>
#include <cstring>

namespace jrclient {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::atomic<unsigned> g_pages{0};

}  // namespace

OsrMapping::OsrMapping()
    : prefix_(win::FormatW(L"jrclient-osr-%u-%u-", static_cast<unsigned>(GetCurrentProcessId()), ++g_pages)) {}

OsrMapping::~OsrMapping() {
  Drop();
}

void OsrMapping::Drop() {
  if (view_)
    UnmapViewOfFile(view_);
  view_ = nullptr;
  // A handle the sink took is the sink's to close.
  if (handle_ && !handedOver_)
    CloseHandle(handle_);
  handle_ = nullptr;
  handedOver_ = false;
  width_ = height_ = 0;
}

HANDLE OsrMapping::Write(const uint8_t* bgra, int width, int height, size_t stride) {
  // At the 16384 limit the image takes 16384 * 4 * 16384 = 1073741824 bytes, so total still fits
  // the DWORD size and the 32-bit header fields.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return nullptr;
  const size_t row = static_cast<size_t>(width) * 4;
  const size_t image = row * static_cast<size_t>(height);
  const size_t total = kBmpHeaderBytes + image;
  if (!view_ || width != width_ || height != height_) {
    Drop();
    // A sink may still hold the previous mapping, and creating one under a live name would open
    // that old object at its old size, so each rebuild takes a fresh name.
    name_ = prefix_ + std::to_wstring(++serial_);
    handle_ =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(total), name_.c_str());
    if (!handle_)
      return nullptr;
    view_ = MapViewOfFile(handle_, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, total);
    if (!view_) {
      CloseHandle(handle_);
      handle_ = nullptr;
      return nullptr;
    }
    width_ = width;
    height_ = height;
    auto* h = static_cast<uint8_t*>(view_);
    std::memset(h, 0, kBmpHeaderBytes);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<uint32_t>(total));
    Put32(h + 10, static_cast<uint32_t>(kBmpHeaderBytes));
    Put32(h + 14, 40);
    Put32(h + 18, static_cast<uint32_t>(width));
    Put32(h + 22, static_cast<uint32_t>(-height));  // top-down rows
    Put16(h + 26, 1);
    Put16(h + 28, 32);
    Put32(h + 34, static_cast<uint32_t>(image));
  }
  auto* pixels = static_cast<uint8_t*>(view_) + kBmpHeaderBytes;
  // Rows are packed one by one because the source may be padded: at width 100 each copies 400
  // bytes even if stride is 512.
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels + row * static_cast<size_t>(y), bgra + stride * static_cast<size_t>(y), row);
  return handle_;
}

}  // namespace jrclient
