// The curve arithmetic is OpenSSL's EC_KEY interface, which OpenSSL 3 marks deprecated but keeps; it says
// plainly what is signed with which key.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <Common/Ecdsa.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

Big::Big() : bn_(BN_new()) {}
// Clears the digits before freeing them, since a Big may hold a private key.
Big::~Big() {
  BN_clear_free(bn_);
}
Big::Big(const Big& other) : bn_(BN_dup(other.bn_)) {}
Big& Big::operator=(const Big& other) {
  if (this != &other)
    BN_copy(bn_, other.bn_);
  return *this;
}

// Reads an unsigned number, high byte first; a null pointer or a length of 0 or less gives zero.
void Big::from_binary(int length, const unsigned char* bytes) {
  if (length <= 0 || !bytes)
    BN_zero(bn_);
  else
    BN_bin2bn(bytes, length, bn_);
}

// Writes no leading zeros, so a fixed-width field must be padded by the caller: the value 5 takes
// one byte. Zero writes nothing and returns 0; too little room returns -1.
int Big::to_binary(int room, unsigned char* out) const {
  const int need = BN_num_bytes(bn_);
  if (room < need || (need && !out))
    return -1;
  return need ? BN_bn2bin(bn_, out) : 0;
}

// Counts 32-bit words, not bytes: 256 bits give 8, 257 give 9.
int Big::len() const {
  return (BN_num_bits(bn_) + 31) / 32;
}

bool Big::is_zero() const {
  return BN_is_zero(bn_);
}

CEcdsa::CEcdsa(int sizeCode) {
  if (sizeCode == 6)
    group_ = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
}

CEcdsa::~CEcdsa() {
  EC_GROUP_free(static_cast<EC_GROUP*>(group_));
}

// Takes the message itself and hashes it with SHA-256 here; passing a digest would hash it twice.
BOOL CEcdsa::XKSign(const Big& privateKey, const unsigned char* bytes, DWORD length, Signature* signature) {
  if (!group_ || !signature || (!bytes && length))
    return FALSE;
  const EC_GROUP* group = static_cast<EC_GROUP*>(group_);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // A usable key lies between 1 and the order less 1.
  if (BN_is_zero(privateKey.get()) || BN_cmp(privateKey.get(), order) >= 0)
    return FALSE;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes, length, digest);
  EC_KEY* key = EC_KEY_new();
  BOOL ok = FALSE;
  if (key && EC_KEY_set_group(key, group) == 1 && EC_KEY_set_private_key(key, privateKey.get()) == 1) {
    if (ECDSA_SIG* sig = ECDSA_do_sign(digest, sizeof digest, key)) {
      const BIGNUM *r = nullptr, *s = nullptr;
      ECDSA_SIG_get0(sig, &r, &s);
      // r and s still belong to sig, so they are copied before it is freed.
      ok = BN_copy(signature->r.get(), r) && BN_copy(signature->s.get(), s) ? TRUE : FALSE;
      ECDSA_SIG_free(sig);
    }
  }
  EC_KEY_free(key);
  return ok;
}
