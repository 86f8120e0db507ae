// Pictures in memory: frames from the camera and covers, rows packed.
#include <HBHost/CantixHelpers.h>

#include <cstring>
#include <vector>

namespace {

// Swaps rows from both ends through one spare row. With height 5, rows 0 and 4 then 1 and 3 change
// places, and row 2 stays.
void FlipRows(BYTE* buffer, int rowBytes, int height) {
  if (!buffer || rowBytes <= 0 || height < 2)
    return;
  std::vector<BYTE> row(static_cast<size_t>(rowBytes));
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    BYTE* a = buffer + size_t(top) * size_t(rowBytes);
    BYTE* b = buffer + size_t(bottom) * size_t(rowBytes);
    memcpy(row.data(), a, size_t(rowBytes));
    memcpy(a, b, size_t(rowBytes));
    memcpy(b, row.data(), size_t(rowBytes));
  }
}

}  // namespace

// Rows are taken as exactly width * 3 bytes, so a buffer whose rows are padded to a multiple of
// four does not fit.
void FlipImageRows24(BYTE* buffer, int width, int height) {
  if (width > 0)
    FlipRows(buffer, width * 3, height);
}

void FlipImageRows32(BYTE* buffer, int width, int height) {
  if (width > 0)
    FlipRows(buffer, width * 4, height);
}

// Copies a centred window without scaling. sourceStride counts pixels, not bytes: stride 10 and
// width 4 give left = 3. An odd remainder rounds towards the top left. A target larger than the
// source gives 0 and stays untouched.
int CropImageCenter32(int width,
                      int sourceStride,
                      const BYTE* source,
                      int sourceHeight,
                      BYTE* target,
                      int targetHeight) {
  if (!source || !target || width <= 0 || targetHeight <= 0 || sourceStride < width || sourceHeight < targetHeight)
    return 0;
  const size_t left = size_t(sourceStride - width) / 2;
  const size_t top = size_t(sourceHeight - targetHeight) / 2;
  for (int y = 0; y < targetHeight; ++y)
    memcpy(target + size_t(y) * size_t(width) * 4, source + ((top + size_t(y)) * size_t(sourceStride) + left) * 4,
           size_t(width) * 4);
  return 1;
}
