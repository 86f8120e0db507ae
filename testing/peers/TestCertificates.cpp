/*
 * Makes a throwaway certificate authority and server certificates signed by it, written as PEM
 * files for test servers and clients. The authority keeps its key and certificate in memory, and
 * its constructor has to succeed before certificates can be issued. Failures are recorded as test
 * failures rather than thrown.
 */
#include "testing/peers/TestCertificates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace vocora::testing::peers {
namespace {

EVP_PKEY* NewKey() {
  return EVP_EC_gen("P-256");
}

// Writes the certificate if one is given, otherwise the key, which is stored without a passphrase.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f)
    return false;
  bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that it runs even after a failed write; its own result catches errors
  // in flushing.
  ok = fclose(f) == 0 && ok;
  return ok;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext)
    return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509* NewCert(const std::string& common_name, EVP_PKEY* key, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past tolerates small clock differences; the end lies 604800 seconds,
  // or 7 days, ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

}  // namespace

// Owns the OpenSSL objects. Either pointer may be null after a failed construction. The
// authority's own certificate takes serial 1, so the first one issued gets 2.
struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  long serial = 1;
};

TestCa::TestCa(const std::string& name, const std::string& dir)
    : dir_(dir), cert_path_(dir + "/" + name + ".crt"), impl_(new Impl) {
  impl_->key = NewKey();
  impl_->cert = impl_->key ? NewCert("Vocora test CA " + name, impl_->key, impl_->serial++) : nullptr;
  bool ok = impl_->cert != nullptr;
  if (ok) {
    // Issuer and subject are the same name, as a self-signed root requires.
    X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
    // Signing comes after the extensions because the signature covers them. The subject key
    // identifier is what issued certificates later refer to.
    ok = AddExtension(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash") &&
         X509_sign(impl_->cert, impl_->key, EVP_sha256()) > 0 && WritePem(cert_path_, impl_->cert, nullptr);
  }
  EXPECT_TRUE(ok) << "cannot make the test CA " << cert_path_;
}

TestCa::~TestCa() {
  // Both free functions accept null, so a half-built authority is released the same way.
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
  delete impl_;
}

TestCertificate TestCa::Issue(const std::string& name, const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses) {
  TestCertificate out{dir_ + "/" + name + ".crt", dir_ + "/" + name + ".key"};
  EVP_PKEY* key = NewKey();
  X509* cert = key && impl_->cert ? NewCert(name, key, impl_->serial++) : nullptr;
  std::string alt;
  for (const std::string& dns : dns_names)
    alt += (alt.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ip_addresses)
    alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  bool ok = cert != nullptr;
  if (ok) {
    X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
    ok = AddExtension(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, impl_->cert, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert, impl_->cert, NID_authority_key_identifier, "keyid") &&
         (alt.empty() || AddExtension(cert, impl_->cert, NID_subject_alt_name, alt)) &&
         X509_sign(cert, impl_->key, EVP_sha256()) > 0 && WritePem(out.cert_path, cert, nullptr) &&
         WritePem(out.key_path, nullptr, key);
  }
  EXPECT_TRUE(ok) << "cannot issue the test certificate " << out.cert_path;
  X509_free(cert);
  EVP_PKEY_free(key);
  // The paths are returned even after a failure, when the files may be missing or incomplete.
  return out;
}

}  // namespace vocora::testing::peers
