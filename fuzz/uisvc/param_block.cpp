// A parameter block as another process may have left it: the bytes are written into a shared block, which is
// then read and pushed to through the class; the same bytes also go through the block checker directly.
#include <cstdint>
#include <cstring>

#include <CantixCommon/ParamOnShareMemory.h>
#include <win/process.h>

namespace {
constexpr DWORD kSize = 4096;
BYTE* RawView() {
  static BYTE* view = [] {
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"FuzzParamBlock");
    return static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kSize));
  }();
  return view;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CParamOnShareMemory::ParamView> params;
  CParamOnShareMemory::ReadBlock(data, size, params);
  for (const auto& p : params) {
    volatile BYTE sink = 0;
    for (DWORD i = 0; p.data && i < p.bytes; ++i)
      sink = sink ^ p.data[i];
  }
  BYTE* raw = RawView();
  if (raw == nullptr)
    return 0;
  memset(raw, 0, kSize);
  memcpy(raw, data, size < kSize ? size : kSize);
  // The stored total size decides how much a second attach maps; keep it within the section.
  DWORD total;
  memcpy(&total, raw, 4);
  if (total > kSize) {
    total = kSize;
    memcpy(raw, &total, 4);
  }
  CParamOnShareMemory block;
  if (!block.Attach(L"FuzzParamBlock", kSize))
    return 0;
  DWORD n = block.GetParamNum();
  for (DWORD i = 0; i <= n + 1; ++i) {
    CStringA a;
    CStringW w;
    block.GetParamA(i, a);
    block.GetParamW(i, w);
  }
  block.PushParam("fuzz");
  block.PushParam(L"fuzz");
  block.PushNullParam();
  return 0;
}
