#include <CantixCommon/Log.h>
#include <CantixCommon/SignerCheck.h>
#include <win/text.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "security/PinnedSignerKey.h"

#ifndef TRUST_E_NOSIGNATURE
#define TRUST_E_NOSIGNATURE ((DWORD)0x800B0100L)
#endif
#ifndef TRUST_E_BAD_DIGEST
#define TRUST_E_BAD_DIGEST ((DWORD)0x80096010L)
#endif

namespace melodex {

namespace {

struct TrustedKey {
  std::wstring name;
  std::shared_ptr<EVP_PKEY> key;
};

struct KeyRing {
  std::mutex lock;
  std::vector<TrustedKey> keys;
  bool pinnedLoaded = false;
};

KeyRing& Ring() {
  static auto* ring = new KeyRing;
  return *ring;
}

std::shared_ptr<EVP_PKEY> LoadKey(const char* pem) {
  if (!pem)
    return nullptr;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, -1), &BIO_free);
  if (!bio)
    return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

std::vector<TrustedKey> Keys() {
  KeyRing& r = Ring();
  std::lock_guard guard(r.lock);
  if (!r.pinnedLoaded) {
    r.pinnedLoaded = true;
    if (auto key = LoadKey(kPinnedSignerKeyPem))
      r.keys.push_back({kPinnedSignerKeyName, key});
  }
  return r.keys;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool Sha256(const std::vector<unsigned char>& data, unsigned char digest[32]) {
  unsigned int len = 0;
  return EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

bool VerifiesWith(EVP_PKEY* key, const unsigned char* digest, const std::vector<unsigned char>& sig) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), digest, 32) == 1;
}

// Reads what is left of an open file from its start (pread: the descriptor's offset is not moved).
bool ReadDescriptor(int fd, std::vector<unsigned char>* out) {
  out->clear();
  unsigned char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    out->insert(out->end(), buf, buf + n);
    at += n;
  }
}

// The name of the trusted key `sig` verifies `data` with; false when none does.
bool SignerOfBytes(const std::vector<unsigned char>& data,
                   const std::vector<unsigned char>& sig,
                   const wchar_t* wantedName,
                   std::wstring* signer) {
  unsigned char digest[32];
  if (sig.size() != 64 || !Sha256(data, digest)) {
    SetLastError(TRUST_E_NOSIGNATURE);
    return false;
  }
  for (const TrustedKey& k : Keys()) {
    if (wantedName && win::CompareNoCase(k.name, wantedName) != 0)
      continue;
    if (VerifiesWith(k.key.get(), digest, sig)) {
      *signer = k.name;
      return true;
    }
  }
  SetLastError(TRUST_E_BAD_DIGEST);
  return false;
}

// The name of the trusted key the file's signature verifies with; false when none does.
bool SignerOf(const wchar_t* path, const wchar_t* wantedName, std::wstring* signer) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string file = win::WideToUtf8(path);
  std::vector<unsigned char> data, sig;
  if (!ReadFile(file, &data) || !ReadFile(file + ".sig", &sig)) {
    SetLastError(TRUST_E_NOSIGNATURE);
    return false;
  }
  return SignerOfBytes(data, sig, wantedName, signer);
}

}  // namespace

BOOL VerifyEmbeddedSignature(const wchar_t* path) {
  std::wstring signer;
  return SignerOf(path, nullptr, &signer) ? TRUE : FALSE;
}

BOOL IsFileSignedByNorvane(const wchar_t* path) {
  if (!path) {
    WriteLog(kLogError, L"IsFileSignedByNorvane() failed, pwszSourceFile == NULL");
    return FALSE;
  }
  std::wstring signer;
  if (!SignerOf(path, kMakerSignerName, &signer)) {
    WriteLog(kLogError, L"IsFileSignedByNorvane() failed, 安装文件未签名，err = %u", static_cast<unsigned>(GetLastError()));
    return FALSE;
  }
  return TRUE;
}

BOOL IsOpenFileSignedByNorvane(int fd, const wchar_t* signaturePath) {
  std::vector<unsigned char> data, sig;
  if (fd < 0 || !signaturePath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring signer;
  if (!ReadDescriptor(fd, &data) || !ReadFile(win::WideToUtf8(signaturePath), &sig)) {
    SetLastError(TRUST_E_NOSIGNATURE);
  } else if (SignerOfBytes(data, sig, kMakerSignerName, &signer)) {
    return TRUE;
  }
  const DWORD err = GetLastError();
  WriteLog(kLogError, L"IsFileSignedByNorvane() failed, 安装文件未签名，err = %u", static_cast<unsigned>(err));
  SetLastError(err);
  return FALSE;
}

BOOL AddTrustedSignerKey(const char* pemPublicKey, const wchar_t* name) {
  auto key = LoadKey(pemPublicKey);
  if (!key || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Keys();  // the pinned key first
  KeyRing& r = Ring();
  std::lock_guard guard(r.lock);
  r.keys.push_back({name, key});
  return TRUE;
}

}  // namespace melodex
