// The signature block of one plug-in: its name and listed files, and an ECDSA signature over the name and the
// files' digests.
#include <Common/Convert.h>
#include <Common/FS.h>
#include <Common/NVCommPack.h>
#include <win/file.h>
#include <win/text.h>

#include "Registrar.h"
#include "ToolSupport.h"

namespace registrar {
namespace {

// Info.ini values are read into a buffer one character longer than this, to leave room for the
// terminator.
constexpr DWORD kMaxVerifyFileChars = 258;

// A listed path stays inside the plug-in's folder: no "..", no drive, not rooted.
bool StaysInside(const std::wstring& path) {
  // A colon anywhere refuses the path, so "C:x" fails although it has no leading slash.
  if (path.empty() || path[0] == L'\\' || path[0] == L'/' || path.find(L':') != std::wstring::npos)
    return false;
  size_t start = 0;
  // The loop runs one step past the last character, so the final component is tested too: in
  // "a\.." the ".." is ended by the end of the string. Whole components are compared, so "a..b"
  // passes.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\' || path[i] == L'/') {
      if (path.compare(start, i - start, L"..") == 0 && i - start == 2)
        return false;
      start = i + 1;
    }
  }
  return true;
}

bool AddText(CNVCommPack* pack, const std::wstring& text) {
  CNVStringA utf8 = Util::Convert::Utf8FromWS(text.c_str(), -1);
  return pack->AddBufLenWord(static_cast<LPCSTR>(utf8), static_cast<DWORD>(utf8.GetLength()), 1) != FALSE;
}

}  // namespace

bool BuildSignatureBlock(const std::wstring& base, const std::wstring& name, const Big& key,
                         std::vector<uint8_t>* block) {
  // The lower-case name goes into the block and the signed message, while the folder below keeps
  // the caller's spelling so that it is still found on a case-sensitive disk.
  const std::wstring lower = tools::LowerCase(name);
  CNVStringA u = Util::Convert::Utf8FromWS(lower.c_str(), -1);
  CNVCommPack names, message;
  if (!AddText(&names, lower))
    return false;
  message.AddBuf(static_cast<LPCSTR>(u), static_cast<DWORD>(u.GetLength()));

  const std::wstring folder = base + name + L"/";
  const std::wstring ini = folder + L"Info.ini";
  // Without an Info.ini the count is 0 and the signature covers the name alone.
  const UINT count = GetPrivateProfileIntW(L"VerifyFileList", L"VerifyFilecount", 0, ini.c_str());
  INVBuffer* digest = nullptr;
  Util::Data::CreateNVBuffer(&digest);
  // The signed cast makes a negative count mean no files: -1 arrives as 4294967295 and would
  // otherwise loop that often.
  for (UINT i = 1; i <= count && static_cast<INT>(count) > 0; ++i) {
    wchar_t value[kMaxVerifyFileChars + 1] = {};
    const std::wstring keyName = L"VerifyFile" + std::to_wstring(i);
    GetPrivateProfileStringW(L"VerifyFileList", keyName.c_str(), L"", value, kMaxVerifyFileChars + 1, ini.c_str());
    std::wstring file = value;
    if (file.empty() || !StaysInside(file))
      continue;  // a path that leaves the folder counts as missing
    // The block lists the path as Info.ini spells it; just this copy, used to open the file, gets
    // forward slashes.
    std::wstring disk = file;
    for (wchar_t& c : disk)
      if (c == L'\\')
        c = L'/';
    DWORD size = 0;
    if (!Util::FS::GetFileHash((L"OSRoot:" + folder + disk).c_str(), digest, &size))
      continue;  // a missing file is left out silently
    // The name is added before the digest and a refused name skips both, so names and digests stay
    // in step. A verifier pairs them by position.
    if (!AddText(&names, file))
      continue;
    message.AddBuf(digest->GetData(), digest->GetSize());
  }
  digest->Release();

  CEcdsa ecdsa(6);
  CEcdsa::Signature sig;
  const auto& signedBytes = message.GetBufferOut();
  if (!ecdsa.XKSign(key, signedBytes.data(), static_cast<DWORD>(signedBytes.size()), &sig))
    return false;
  std::vector<unsigned char> r(static_cast<size_t>(sig.r.len()) * 4 + 1), s(static_cast<size_t>(sig.s.len()) * 4 + 1);
  const int rn = sig.r.to_binary(static_cast<int>(r.size()), r.data());
  const int sn = sig.s.to_binary(static_cast<int>(s.size()), s.data());
  if (rn < 0 || sn < 0)
    return false;
  CNVCommPack signature;
  // The length of r goes first, high byte first, so 32 bytes give 00 20. s needs no length, as it
  // fills the rest of the part.
  const unsigned char length[2] = {static_cast<unsigned char>(rn >> 8), static_cast<unsigned char>(rn)};
  signature.AddBuf(length, 2);
  signature.AddBuf(r.data(), static_cast<DWORD>(rn));
  signature.AddBuf(s.data(), static_cast<DWORD>(sn));

  CNVCommPack out;
  const auto& part1 = names.GetBufferOut();
  const auto& part2 = signature.GetBufferOut();
  // The block is two length-prefixed parts: the names, then the signature.
  if (!out.AddBufLenWord(part1.data(), static_cast<DWORD>(part1.size()), 1) ||
      !out.AddBufLenWord(part2.data(), static_cast<DWORD>(part2.size()), 1))
    return false;
  *block = out.GetBufferOut();
  return true;
}

}  // namespace registrar
