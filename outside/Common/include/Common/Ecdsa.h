#pragma once
// ECDSA signing for the packaging tools, on OpenSSL. Size code 6 selects the curve P-256 with SHA-256 as the
// message digest. Big is an unsigned big integer whose binary form is big-endian.
// Not thread-safe: an object is used by one thread at a time.
#include <win/types.h>

struct bignum_st;

class Big {
 public:
  Big();
  ~Big();
  Big(const Big& other);
  Big& operator=(const Big& other);

  // The value of `length` big-endian bytes.
  void from_binary(int length, const unsigned char* bytes);
  // Writes the value big-endian without leading zero bytes (zero as no bytes) and answers the count; -1 when
  // `room` is too small.
  int to_binary(int room, unsigned char* out) const;
  // The size in 32-bit words (room for len() * 4 bytes holds the binary form).
  int len() const;
  bool is_zero() const;

  bignum_st* get() const { return bn_; }

 private:
  bignum_st* bn_;
};

class CEcdsa {
 public:
  struct Signature {
    Big r, s;
  };

  // Only size code 6 (P-256) is known; any other makes an object that signs nothing.
  explicit CEcdsa(int sizeCode);
  ~CEcdsa();
  CEcdsa(const CEcdsa&) = delete;
  CEcdsa& operator=(const CEcdsa&) = delete;

  bool IsValid() const { return group_ != nullptr; }
  // Signs the SHA-256 digest of the bytes. FALSE for an unknown curve, a private key outside 1 .. order-1 or a
  // failure of the library.
  BOOL XKSign(const Big& privateKey, const unsigned char* bytes, DWORD length, Signature* signature);

 private:
  void* group_ = nullptr;  // EC_GROUP
};
