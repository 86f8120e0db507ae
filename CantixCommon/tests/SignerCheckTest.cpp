/*
 * Checks file signatures against Ed25519 public keys registered under signer names, then the
 * memory counters of a process. Each signature test makes fresh key pairs, registers public halves
 * as PEM, writes a file and puts the detached signature beside it with .sig added to the name.
 * VerifyEmbeddedSignature accepts a match with a registered key, while the maker checks also need
 * that key to carry kMakerSignerName.
 */
#include <gtest/gtest.h>

#include <CantixCommon/SignerCheck.h>
#include <win/text.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The returned pointer owns the key pair and frees it at the end of its scope; the helpers below
// only borrow it through get().
Key MakeKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
}

std::string PublicPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before bio is
  // freed on return.
  return std::string(data, static_cast<size_t>(n));
}

// The names are fixed, so a .sig written by one case would still be found by another using the
// same name; each case therefore has a file name of its own.
std::string Path(const char* name) {
  return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
}

void Write(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next call reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Signs the SHA-256 digest of `content` and writes "<path>.sig".
void Sign(EVP_PKEY* key, const std::string& path, const std::string& content) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t sigLen = sizeof sig;
  // Ed25519 does its own hashing, so the digest type must be null here and the 32 digest bytes are
  // passed as the message. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key), 1);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), sig, &sigLen, digest, 32), 1);
  Write(path + ".sig", std::string(reinterpret_cast<char*>(sig), sigLen));
}

std::wstring W(const std::string& s) {
  return win::Utf8ToWide(s);
}

}  // namespace

TEST(SignerCheck, DetachedSignatureOfATrustedKey) {
  Key maker = MakeKey(), stranger = MakeKey(), other = MakeKey();
  ASSERT_TRUE(melodex::AddTrustedSignerKey(PublicPem(maker.get()).c_str(), melodex::kMakerSignerName));
  ASSERT_TRUE(melodex::AddTrustedSignerKey(PublicPem(other.get()).c_str(), L"Someone Else Ltd."));
  const std::string content = "installer bytes \x01\x02\x03";

  // stranger signs correctly but is never registered, so its file fails outright. other is
  // registered under a different name, which separates the two checks: verified is TRUE, byMaker
  // is FALSE.
  struct Case {
    const char* name;
    EVP_PKEY* signer;  // null: no signature
    bool changeByte;
    BOOL verified;
    BOOL byMaker;
  } cases[] = {
      {"maker.bin", maker.get(), false, TRUE, TRUE},
      {"changed.bin", maker.get(), true, FALSE, FALSE},
      {"stranger.bin", stranger.get(), false, FALSE, FALSE},
      {"other.bin", other.get(), false, TRUE, FALSE},
      {"unsigned.bin", nullptr, false, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    std::string path = Path(c.name);
    Write(path, content);
    if (c.signer)
      Sign(c.signer, path, content);
    // The change comes after signing, so the .sig still belongs to the old bytes. Index 3 is the t
    // of "installer", 0x74, which becomes u, 0x75; the length stays the same.
    if (c.changeByte) {
      std::string changed = content;
      changed[3] ^= 1;
      Write(path, changed);
    }
    EXPECT_EQ(melodex::VerifyEmbeddedSignature(W(path).c_str()), c.verified) << c.name;
    EXPECT_EQ(melodex::IsFileSignedByNorvane(W(path).c_str()), c.byMaker) << c.name;
  }
}

TEST(SignerCheck, FailsClosed) {
  Key maker = MakeKey();
  ASSERT_TRUE(melodex::AddTrustedSignerKey(PublicPem(maker.get()).c_str(), melodex::kMakerSignerName));
  EXPECT_FALSE(melodex::IsFileSignedByNorvane(nullptr));
  EXPECT_FALSE(melodex::VerifyEmbeddedSignature(nullptr));
  EXPECT_FALSE(melodex::VerifyEmbeddedSignature(W(Path("missing.bin")).c_str()));
  std::string path = Path("short.bin");
  Write(path, "x");
  Sign(maker.get(), path, "x");
  // Replaces a valid signature with five bytes, where Ed25519 needs 64, so the signature file is
  // the only thing wrong.
  Write(path + ".sig", "short");
  EXPECT_FALSE(melodex::VerifyEmbeddedSignature(W(path).c_str()));
  EXPECT_FALSE(melodex::AddTrustedSignerKey("not a key", L"x"));
  EXPECT_FALSE(melodex::AddTrustedSignerKey(nullptr, L"x"));
}

#include <fcntl.h>
#include <unistd.h>

TEST(SignerCheck, AnOpenFileIsReadFromItsStartWithTheReasonOfAFailure) {
  Key maker = MakeKey(), stranger = MakeKey();
  ASSERT_TRUE(melodex::AddTrustedSignerKey(PublicPem(maker.get()).c_str(), melodex::kMakerSignerName));
  const std::string content = "setup bytes";
  // error is what GetLastError must give after a refusal, with one code for a signature that no
  // registered key matches and another for a missing .sig. The 0 of the accepted row is not
  // compared.
  struct Case {
    const char* name;
    EVP_PKEY* signer;  // null: no signature
    BOOL signedByMaker;
    DWORD error;
  } cases[] = {
      {"open-maker.bin", maker.get(), TRUE, 0},
      {"open-stranger.bin", stranger.get(), FALSE, 0x80096010u},
      {"open-unsigned.bin", nullptr, FALSE, 0x800B0100u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    Write(path, content);
    if (c.signer)
      Sign(c.signer, path, content);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);  // the check reads the whole file, wherever the offset stands
    EXPECT_EQ(melodex::IsOpenFileSignedByNorvane(fd, W(path + ".sig").c_str()), c.signedByMaker);
    if (!c.signedByMaker) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // The descriptor belongs to the caller, so its offset must still be 3 after the check has read
    // the file from the start.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    close(fd);
  }
  EXPECT_FALSE(melodex::IsOpenFileSignedByNorvane(-1, L"x.sig"));
}

#include <CantixCommon/ProcessMemoryInfo.h>
#include <win/process.h>

TEST(ProcessMemoryInfo, CountersOfThisProcessAndNoneForAMissingOne) {
  _PROCESS_MEMORY_INFO info{};
  melodex::GetMelodexMemInfo(GetCurrentProcessId(), &info);
  EXPECT_GT(info.WorkingSetSize, 0u);
  EXPECT_GE(info.PeakWorkingSetSize, info.WorkingSetSize);
  EXPECT_GT(info.PageFaultCount, 0u);
  // Starts with non-zero fields, so zeros afterwards show that the call for process id 0 cleared
  // them.
  _PROCESS_MEMORY_INFO none{1, 2, 3};
  melodex::GetMelodexMemInfo(0, &none);
  EXPECT_EQ(none.WorkingSetSize, 0u);
  EXPECT_EQ(none.PageFaultCount, 0u);
  melodex::GetMelodexMemInfo(GetCurrentProcessId(), nullptr);
}
