#pragma once
// Signer checks of files from outside. A signed file here is one with a detached signature beside it
// ("<file>.sig": the 64-byte Ed25519 signature of the file's SHA-256 digest) that verifies with a public key the
// build pins (the VOCORA_SIGNER_KEY_FILE setting) or one added at run time. Every failure reads as "not
// signed": a missing, short or foreign signature, an unreadable file, a key that does not load.
#include <win/types.h>

namespace melodex {

// TRUE when the file's signature verifies with any trusted key.
BOOL VerifyEmbeddedSignature(const wchar_t* path);
// TRUE when it verifies with a trusted key named as the maker's signer (kMakerSignerName).
BOOL IsFileSignedByNorvane(const wchar_t* path);
// The same for the file open at `fd` (read from its start, the descriptor's offset untouched) and the signature
// at `signaturePath`: the caller checks and then uses the very file it holds. Last error TRUST_E_NOSIGNATURE
// or TRUST_E_BAD_DIGEST on failure.
BOOL IsOpenFileSignedByNorvane(int fd, const wchar_t* signaturePath);

// Trusts one more Ed25519 public key (PEM) under `name`; FALSE when the key does not load.
BOOL AddTrustedSignerKey(const char* pemPublicKey, const wchar_t* name);

inline constexpr const wchar_t* kMakerSignerName = L"Norvane Computer System (Shenzhen) Co., Ltd.";

}  // namespace melodex
