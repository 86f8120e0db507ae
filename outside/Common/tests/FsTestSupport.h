#pragma once
// Small helpers of the file-system tests: whole-file reads and writes through INVFile.
#include <Common/FS.h>
#include <Common/NVData.h>

#include <string>

namespace fstest {

// The whole file, or "<error>" when it cannot be opened or read.
inline std::string ReadAll(const wchar_t* path) {
  INVFile* f = nullptr;
  if (FAILED(FS::CreateFileW(path, NVFILE_MODE_READ, &f)))
    return "<error>";
  INVBuffer* b = nullptr;
  Util::Data::CreateNVBuffer(&b);
  std::string out =
      SUCCEEDED(f->ReadAll(b)) ? std::string(reinterpret_cast<char*>(b->GetData()), b->GetSize()) : "<error>";
  b->Release();
  f->Release();
  return out;
}

inline HRESULT WriteAll(const wchar_t* path, const std::string& bytes, DWORD mode = 0x1001) {
  INVFile* f = nullptr;
  HRESULT hr = FS::CreateFileW(path, mode, &f);
  if (FAILED(hr))
    return hr;
  INVBuffer* b = nullptr;
  Util::Data::CreateNVBuffer(&b);
  b->SetData(bytes.data(), static_cast<DWORD>(bytes.size()));
  DWORD written = 0;
  hr = f->Write(b, &written);
  b->Release();
  f->Release();
  return SUCCEEDED(hr) && written != bytes.size() ? E_FAIL : hr;
}

}  // namespace fstest
